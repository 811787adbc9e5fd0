// Rows of the tables account, answer, ringpost and logfile as fixed-size
// records, and the check whether a user may dial a number. Everything goes
// through the host's database slots.
#pragma once

#include <cstdint>

#include "runtime/contacts.h"
#include "runtime/hostrec.h"

// What a user or call-back point may dial.
struct DialPermissions {
  int32_t allow_ext;      // outside numbers at all
  int32_t allow_mobile;   // mobile numbers
  int32_t allow_special;  // enquiries, service and premium numbers
  int32_t allow_abroad;   // numbers behind the country-call prefix
};

struct AccountRecord {
  char userid[64];
  char account[256];
  char dbusername[16];
  char dbpassword[16];
  DialPermissions perms;
};

struct AnswerRecord {
  char phone_int[128];  // the mailbox number
  char pin[16];
  char email[256];
  char greeting[64];
  int32_t pin_always;
  int32_t deny_msg;
};

struct RingpostRecord {
  char phone_remote[128];
  char phone_last[128];
  int32_t exec_callback;
  int32_t allow_callback;
  DialPermissions perms;
};

// One unplayed message (a logfile row).
struct MessageEntry {
  char userid[64];
  uint32_t time;  // the complement of the row's sortid
  char phone_remote[128];
  char phone_local[128];
  char record[64];  // file name without extension
  char rec_ext[16];
};

// Reads a user by a key column ("dbusername", "userid", ...; "sid" in any case
// asks the directory for the account name). 1 when found. The record is
// zeroed first. An account whose login name or password is too long for its
// field is not found.
int DbReadAccount(HostRecord* rec, AccountRecord* out, const char* key_column, const char* value);
// Reads the voice mailbox of a number. 1 when found; the record is zeroed first.
int DbReadAnswer(HostRecord* rec, AnswerRecord* out, const char* phone_int);
// Stores a call-back point; ODBCExec's answer.
int DbInsertRingpost(HostRecord* rec, const RingpostRecord* point);
// Reads the call-back point of a caller's number. 1 when found; on 0 the
// record is untouched. A column too long for its field leaves the field empty.
int DbReadRingpost(HostRecord* rec, RingpostRecord* out, const char* phone_remote);
// Fills up to max_count entries with the unplayed messages of a mailbox,
// newest first: rows without a record, of another class than the filter
// extension (rows of class 0 always count) or repeating the record of the
// entry before are skipped, and so is a row whose sortid, record or rec_ext
// cannot be read whole. Returns how many.
int DbListNewMessages(HostRecord* rec, MessageEntry* out, int max_count, const char* phone_local,
                      const char* ext_filter);
// Inserts a new logfile row (sortid 0) or completes the row of that sortid.
// contact, result and file may be NULL; file is split at its last '.' into
// record and rec_ext. Returns the row's sortid, also when the statement
// failed. The sortid is the complement of the current second; rows of one
// second share it, and the database's row key (rowid) tells them apart: an
// update names the row this call inserted with the sortid by that key, so
// it never reaches another call's row. A call without that key (its insert
// failed) gets the row inserted whole with the sortid instead, and the log
// says so. No row is ever refused for its sortid.
uint32_t DbWriteLogfile(HostRecord* rec, uint32_t sortid, const ContactRecord* contact, const char* result,
                        const char* file, int32_t anonymous);
// Deletes the row this call inserted with the sortid (by its row key). A
// sortid this call holds no row of deletes nothing and is logged. ODBCExec's
// answer (0 when nothing was run).
int DbDeleteLogfile(HostRecord* rec, uint32_t sortid);
// 1 when the number may be dialled under the permissions (NULL: none).
int DialNumberAllowed(HostRecord* rec, const char* number, const DialPermissions* perms);
// The outside-line prefix (number_prefix) and the country-call prefix
// (number_cc_prefix) that DialNumberAllowed uses are shared by all calls of
// the process. DialPrefixesLoad reads both from the config table (empty when
// missing); each call's Start runs it before its first number check.
void DialPrefixesLoad(HostRecord* rec);
void DialPrefixesSet(const char* prefix, const char* cc_prefix);
void DialPrefixesGet(char* prefix, char* cc_prefix);  // 16 bytes each
// "no", "" and NULL give 0, "yes" 1 (any case), else the leading number.
int DbParseCallbackMode(const char* text);
// 1 for "wav", "pcm", "mp3"; 2 for "tif", "pdf" (any case); else 0.
int FileClassOf(const char* ext);
