-- The database of the stand-in dialog host: every table the dialog modules
-- read and write. Tables that the modules fill by position (INSERT INTO t
-- VALUES(...)) keep their columns in exactly that order.
--
-- The host loads it into an empty database, SQLite or PostgreSQL, in the
-- database's dialect (see the host's dialect adaptation): on PostgreSQL the
-- TEXT COLLATE NOCASE columns are citext.
--
-- Texts compare without regard to case (ASCII letters only), as in the
-- databases the system is used with: used = 'yes' also finds 'Yes'.
--
-- Dates: the modules write date texts as 'dd.mm.yyyy hh:mm:ss' (local time;
-- the fax queue's created, changed and nexttry in UTC, which the queue also
-- compares them with) and compare them with NOW(). The host gives NOW() as
-- local time 'yyyy-mm-dd hh:mm:ss' and stores the date texts of faxqueue
-- statements in that sortable form, so comparisons run in time order.

-- Settings of the whole installation.
CREATE TABLE config (
  label TEXT COLLATE NOCASE,
  value TEXT COLLATE NOCASE,
  "desc" TEXT COLLATE NOCASE
);
CREATE UNIQUE INDEX config_label ON config(label);

-- Settings per user ('*' contact) and per contact of a user.
CREATE TABLE config_local (
  userid TEXT COLLATE NOCASE,
  contactid TEXT COLLATE NOCASE,
  label TEXT COLLATE NOCASE,
  value TEXT COLLATE NOCASE
);
CREATE UNIQUE INDEX config_local_key ON config_local(userid, contactid, label);

-- Users who log in to send faxes or to be called back.
CREATE TABLE account (
  userid TEXT COLLATE NOCASE,
  account TEXT COLLATE NOCASE,
  dbusername TEXT COLLATE NOCASE,
  dbpassword TEXT COLLATE NOCASE,
  allow_ext TEXT COLLATE NOCASE,
  allow_mobile TEXT COLLATE NOCASE,
  allow_special TEXT COLLATE NOCASE,
  allow_abroad TEXT COLLATE NOCASE
);

-- Voice mailboxes; filled by position: phone_int and five further values.
CREATE TABLE answer (
  phone_int TEXT COLLATE NOCASE,
  pin TEXT COLLATE NOCASE,
  email TEXT COLLATE NOCASE,
  greeting TEXT COLLATE NOCASE,
  pin_always TEXT COLLATE NOCASE,
  deny_msg TEXT COLLATE NOCASE
);
CREATE UNIQUE INDEX answer_phone ON answer(phone_int);
-- A PIN names one mailbox; mailboxes without a PIN yet hold the empty text.
CREATE UNIQUE INDEX answer_pin ON answer(pin) WHERE pin IS NOT NULL AND pin <> '';

-- Failed PIN entries of the voice mailbox per calling number, shared by
-- every host on the database: failures counts the entries that failed, each
-- within an hour of the one before, last_failure is the time of the latest
-- (seconds since 1970, UTC). The host adds the table to a database of an
-- earlier release.
CREATE TABLE pin_failures (
  phone_remote TEXT COLLATE NOCASE,
  failures INTEGER,
  last_failure INTEGER
);
CREATE UNIQUE INDEX pin_failures_phone ON pin_failures(phone_remote);

-- Call-back points; filled by position with eight values.
CREATE TABLE ringpost (
  phone_remote TEXT COLLATE NOCASE,
  phone_last TEXT COLLATE NOCASE,
  exec_callback TEXT COLLATE NOCASE,
  allow_callback TEXT COLLATE NOCASE,
  allow_ext TEXT COLLATE NOCASE,
  allow_mobile TEXT COLLATE NOCASE,
  allow_special TEXT COLLATE NOCASE,
  allow_abroad TEXT COLLATE NOCASE
);

-- Journal of calls, messages and received faxes; filled by position with
-- eleven values (the third is the date text, the tenth is played).
CREATE TABLE logfile (
  userid TEXT COLLATE NOCASE,
  sortid TEXT COLLATE NOCASE,
  datetime TEXT COLLATE NOCASE,
  phone_remote TEXT COLLATE NOCASE,
  phone_local TEXT COLLATE NOCASE,
  called TEXT COLLATE NOCASE,
  calledid TEXT COLLATE NOCASE,
  result TEXT COLLATE NOCASE,
  record TEXT COLLATE NOCASE,
  played TEXT COLLATE NOCASE,
  rec_ext TEXT COLLATE NOCASE
);
-- The sortid is the complement of the row's second: rows of one second share
-- it. The database's own row key tells them apart (SQLite's rowid; on
-- PostgreSQL a column rowid that the host adds, numbered by a sequence), and
-- a journal update of a call names its row by that key.
CREATE INDEX logfile_sort ON logfile(sortid);
-- Every look-up a call or the clean-up makes has an index, so its cost does
-- not grow with the journal: a row's files by record (marking a message
-- played, the clean-up's marks), a mailbox's messages in time order, and the
-- rows of one kind of entry past an age (the clean-up).
CREATE INDEX logfile_record ON logfile(record);
CREATE INDEX logfile_mailbox ON logfile(phone_local, sortid);
CREATE INDEX logfile_kind ON logfile(rec_ext, sortid);

-- Prompt texts by label, and spoken forms of written words.
CREATE TABLE prompts (
  label TEXT COLLATE NOCASE,
  text TEXT COLLATE NOCASE
);
-- One text per label: a second load of the seed is refused, never doubled.
CREATE UNIQUE INDEX prompts_label ON prompts(label);
CREATE TABLE soundslike (
  token TEXT COLLATE NOCASE,
  trans TEXT COLLATE NOCASE,
  rank INTEGER
);

-- People and places that own numbers and mail addresses.
CREATE TABLE contact (
  userid TEXT COLLATE NOCASE,
  contactid TEXT COLLATE NOCASE,
  parentid TEXT COLLATE NOCASE,
  gender TEXT COLLATE NOCASE,
  title1 TEXT COLLATE NOCASE,
  title2 TEXT COLLATE NOCASE,
  firstname1 TEXT COLLATE NOCASE,
  firstname2 TEXT COLLATE NOCASE,
  lastname1 TEXT COLLATE NOCASE,
  lastname2 TEXT COLLATE NOCASE,
  department TEXT COLLATE NOCASE,
  phone_int TEXT COLLATE NOCASE,
  phone_ext TEXT COLLATE NOCASE,
  phone_fax TEXT COLLATE NOCASE,
  email TEXT COLLATE NOCASE,
  away TEXT COLLATE NOCASE,
  visible TEXT COLLATE NOCASE,
  used TEXT COLLATE NOCASE,
  deny_msg TEXT COLLATE NOCASE
);

-- Contact field name to directory attribute name.
CREATE TABLE ad_attributes (
  "key" TEXT COLLATE NOCASE,
  attrib TEXT COLLATE NOCASE
);

-- Journal of sent faxes.
CREATE TABLE faxsend (
  userid TEXT COLLATE NOCASE,
  sortid TEXT COLLATE NOCASE,
  datetime TEXT COLLATE NOCASE,
  client TEXT COLLATE NOCASE,
  account TEXT COLLATE NOCASE,
  clip TEXT COLLATE NOCASE,
  tsid TEXT COLLATE NOCASE,
  phone_remote TEXT COLLATE NOCASE,
  record TEXT COLLATE NOCASE,
  status INTEGER
);
-- The clean-up marks a sent fax by its record, and finds the faxes past an
-- age among those not yet deleted.
CREATE INDEX faxsend_record ON faxsend(record);
CREATE INDEX faxsend_live ON faxsend(sortid) WHERE record <> 'del';

-- Queued fax jobs.
CREATE TABLE faxqueue (
  guid TEXT COLLATE NOCASE,
  status INTEGER DEFAULT 0,
  options INTEGER DEFAULT 0,
  size INTEGER DEFAULT 0,
  numpages INTEGER DEFAULT 0,
  filename TEXT COLLATE NOCASE,
  source TEXT COLLATE NOCASE,
  clip TEXT COLLATE NOCASE,
  sourcename TEXT COLLATE NOCASE,
  target TEXT COLLATE NOCASE,
  targetname TEXT COLLATE NOCASE,
  auth_type INTEGER DEFAULT 0,
  userid TEXT COLLATE NOCASE,
  account TEXT COLLATE NOCASE,
  email TEXT COLLATE NOCASE,
  clientip TEXT COLLATE NOCASE,
  clientid TEXT COLLATE NOCASE,
  useragent TEXT COLLATE NOCASE,
  tsid TEXT COLLATE NOCASE,
  created TEXT COLLATE NOCASE,
  repeat_count INTEGER DEFAULT 0,
  repeat_max INTEGER DEFAULT 0,
  repeat_timeout INTEGER DEFAULT 0,
  changed TEXT COLLATE NOCASE,
  nexttry TEXT COLLATE NOCASE
);
CREATE UNIQUE INDEX faxqueue_guid ON faxqueue(guid);
