-- The database of the stand-in dialog host: every table the dialog modules
-- read and write. Tables that the modules fill by position (INSERT INTO t
-- VALUES(...)) keep their columns in exactly that order.
--
-- Dates: the modules write date texts as 'dd.mm.yyyy hh:mm:ss' (local time)
-- and compare them with NOW(). The host's NOW() gives local time as
-- 'yyyy-mm-dd hh:mm:ss', and the triggers below store every date column in
-- that sortable form, so comparisons run in time order.

-- Settings of the whole installation.
CREATE TABLE config (
  label TEXT,
  value TEXT,
  "desc" TEXT
);
CREATE UNIQUE INDEX config_label ON config(label);

-- Settings per user ('*' contact) and per contact of a user.
CREATE TABLE config_local (
  userid TEXT,
  contactid TEXT,
  label TEXT,
  value TEXT
);
CREATE UNIQUE INDEX config_local_key ON config_local(userid, contactid, label);

-- Users who log in to send faxes or to be called back.
CREATE TABLE account (
  userid TEXT,
  account TEXT,
  dbusername TEXT,
  dbpassword TEXT,
  allow_ext TEXT,
  allow_mobile TEXT,
  allow_special TEXT,
  allow_abroad TEXT
);

-- Voice mailboxes; filled by position: phone_int and five further values.
CREATE TABLE answer (
  phone_int TEXT,
  pin TEXT,
  email TEXT,
  greeting TEXT,
  pin_always TEXT,
  deny_msg TEXT
);
CREATE UNIQUE INDEX answer_phone ON answer(phone_int);
-- A PIN names one mailbox; mailboxes without a PIN yet hold the empty text.
CREATE UNIQUE INDEX answer_pin ON answer(pin) WHERE pin IS NOT NULL AND pin <> '';

-- Call-back points; filled by position with eight values.
CREATE TABLE ringpost (
  phone_remote TEXT,
  phone_last TEXT,
  exec_callback TEXT,
  allow_callback TEXT,
  allow_ext TEXT,
  allow_mobile TEXT,
  allow_special TEXT,
  allow_abroad TEXT
);

-- Journal of calls, messages and received faxes; filled by position with
-- eleven values (the third is the date text, the tenth is played).
CREATE TABLE logfile (
  userid TEXT,
  sortid TEXT,
  datetime TEXT,
  phone_remote TEXT,
  phone_local TEXT,
  called TEXT,
  calledid TEXT,
  result TEXT,
  record TEXT,
  played TEXT,
  rec_ext TEXT
);

-- Prompt texts by label, and spoken forms of written words.
CREATE TABLE prompts (
  label TEXT,
  text TEXT
);
CREATE TABLE soundslike (
  token TEXT,
  trans TEXT,
  rank INTEGER
);

-- People and places that own numbers and mail addresses.
CREATE TABLE contact (
  userid TEXT,
  contactid TEXT,
  parentid TEXT,
  gender TEXT,
  title1 TEXT,
  title2 TEXT,
  firstname1 TEXT,
  firstname2 TEXT,
  lastname1 TEXT,
  lastname2 TEXT,
  department TEXT,
  phone_int TEXT,
  phone_ext TEXT,
  phone_fax TEXT,
  email TEXT,
  away TEXT,
  visible TEXT,
  used TEXT,
  deny_msg TEXT
);

-- Contact field name to directory attribute name.
CREATE TABLE ad_attributes (
  "key" TEXT,
  attrib TEXT
);

-- Journal of sent faxes.
CREATE TABLE faxsend (
  userid TEXT,
  sortid TEXT,
  datetime TEXT,
  client TEXT,
  account TEXT,
  clip TEXT,
  tsid TEXT,
  phone_remote TEXT,
  record TEXT,
  status INTEGER
);

-- Queued fax jobs.
CREATE TABLE faxqueue (
  guid TEXT,
  status INTEGER DEFAULT 0,
  options INTEGER DEFAULT 0,
  size INTEGER DEFAULT 0,
  numpages INTEGER DEFAULT 0,
  filename TEXT,
  source TEXT,
  clip TEXT,
  sourcename TEXT,
  target TEXT,
  targetname TEXT,
  auth_type INTEGER DEFAULT 0,
  userid TEXT,
  account TEXT,
  email TEXT,
  clientip TEXT,
  clientid TEXT,
  useragent TEXT,
  tsid TEXT,
  created TEXT,
  repeat_count INTEGER DEFAULT 0,
  repeat_max INTEGER DEFAULT 0,
  repeat_timeout INTEGER DEFAULT 0,
  changed TEXT,
  nexttry TEXT
);
CREATE UNIQUE INDEX faxqueue_guid ON faxqueue(guid);

-- 'dd.mm.yyyy hh:mm:ss' becomes 'yyyy-mm-dd hh:mm:ss'; other texts stay.
CREATE TRIGGER faxqueue_dates_insert AFTER INSERT ON faxqueue
BEGIN
  UPDATE faxqueue SET
    created = CASE WHEN created GLOB '[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]*'
      THEN substr(created, 7, 4) || '-' || substr(created, 4, 2) || '-' || substr(created, 1, 2) || substr(created, 11)
      ELSE created END,
    changed = CASE WHEN changed GLOB '[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]*'
      THEN substr(changed, 7, 4) || '-' || substr(changed, 4, 2) || '-' || substr(changed, 1, 2) || substr(changed, 11)
      ELSE changed END,
    nexttry = CASE WHEN nexttry GLOB '[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]*'
      THEN substr(nexttry, 7, 4) || '-' || substr(nexttry, 4, 2) || '-' || substr(nexttry, 1, 2) || substr(nexttry, 11)
      ELSE nexttry END
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER faxqueue_dates_update AFTER UPDATE OF created, changed, nexttry ON faxqueue
BEGIN
  UPDATE faxqueue SET
    created = CASE WHEN created GLOB '[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]*'
      THEN substr(created, 7, 4) || '-' || substr(created, 4, 2) || '-' || substr(created, 1, 2) || substr(created, 11)
      ELSE created END,
    changed = CASE WHEN changed GLOB '[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]*'
      THEN substr(changed, 7, 4) || '-' || substr(changed, 4, 2) || '-' || substr(changed, 1, 2) || substr(changed, 11)
      ELSE changed END,
    nexttry = CASE WHEN nexttry GLOB '[0-9][0-9].[0-9][0-9].[0-9][0-9][0-9][0-9]*'
      THEN substr(nexttry, 7, 4) || '-' || substr(nexttry, 4, 2) || '-' || substr(nexttry, 1, 2) || substr(nexttry, 11)
      ELSE nexttry END
  WHERE rowid = NEW.rowid;
END;
