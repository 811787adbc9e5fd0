#include "runtime/dbrecords.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "platform/win32.h"
#include "runtime/dbconfig.h"
#include "runtime/sqlutil.h"

namespace {

constexpr int kJournalSize = 1024;

// The two dial prefixes are shared by every call of the process; they are
// read and written whole under this lock, so no call sees another's
// half-written text.
std::mutex prefix_lock;
char outside_prefix[16];
char country_prefix[16];

// Journal rows this process inserted, each with the key the database gave
// it. A sortid names a second, and rows of one second (of this or another
// process) share it; an update or delete of a call's row therefore names the
// row by its key. The entries of a record are dropped once it carries
// another call.
struct JournalRow {
  const HostRecord* rec;
  int32_t call_start;
  uint32_t sortid;
  char key[24];  // the row key as the database gave it: digits only
};
constexpr size_t kMaxJournalRows = 4096;
std::mutex journal_lock;
std::vector<JournalRow> journal_rows;

void RememberRow(const HostRecord* rec, uint32_t sortid, const char* key) {
  std::lock_guard<std::mutex> guard(journal_lock);
  journal_rows.erase(
      std::remove_if(journal_rows.begin(), journal_rows.end(),
                     [rec](const JournalRow& r) { return r.rec == rec && r.call_start != rec->call_start; }),
      journal_rows.end());
  if (journal_rows.size() >= kMaxJournalRows) journal_rows.erase(journal_rows.begin());
  JournalRow row{rec, rec->call_start, sortid, ""};
  StrLCopy(row.key, key, sizeof row.key);
  journal_rows.push_back(row);
}

// The key of the newest row this call inserted with the sortid, into key
// (24 bytes); 0 when the call inserted none.
int RowKeyOf(const HostRecord* rec, uint32_t sortid, char* key, bool forget) {
  std::lock_guard<std::mutex> guard(journal_lock);
  for (auto it = journal_rows.rbegin(); it != journal_rows.rend(); ++it) {
    if (it->rec != rec || it->call_start != rec->call_start || it->sortid != sortid) continue;
    StrLCopy(key, it->key, 24);
    if (forget) journal_rows.erase(std::next(it).base());
    return 1;
  }
  return 0;
}

// 1 when text is a row key: 1 to 20 digits.
bool IsRowKey(const char* text) {
  if (!text || !*text || strlen(text) > 20) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// " WHERE ..." naming the call's row of the sortid by its row key; 0 when
// this call inserted no row of that sortid (its insert failed, or the
// sortid is another call's). A sortid names a whole second, and a statement
// by the sortid alone would reach every call's row of that second.
int RowCondition(const HostRecord* rec, uint32_t sortid, char* out, int size, bool forget) {
  char key[24];
  if (!RowKeyOf(rec, sortid, key, forget)) return 0;
  return SqlFormat(out, size, " WHERE rowid=%s AND sortid='%08x'", key, sortid);
}

// Splits a file name at its last '.' into the name before it and the text
// after it (empty when there is no '.').
void SplitFileName(const char* file, char* name, int name_size, char* ext, int ext_size) {
  char copy[256];
  StrLCopy(copy, file, sizeof copy);
  char* dot = strrchr(copy, '.');
  if (dot) {
    *dot = 0;
    StrLCopy(ext, dot + 1, ext_size);
  } else {
    StrLCopy(ext, "", ext_size);
  }
  StrLCopy(name, copy, name_size);
}

// Appends one piece (at most 255 characters) to a journal statement; false
// when it does not fit, and then the statement is emptied.
bool AddPiece(char* stmt, const char* piece_fmt, const char* value) {
  char piece[256];
  if (!SqlFormat(piece, sizeof piece, piece_fmt, value)) {
    stmt[0] = 0;
    return false;
  }
  if (StrLCat(stmt, piece, kJournalSize) >= kJournalSize) {
    LogError("db", nullptr, "SQL statement too long (> %d bytes): UPDATE logfile", kJournalSize - 1);
    stmt[0] = 0;
    return false;
  }
  return true;
}

// The four yes/no allow columns that end both account and ringpost rows.
void ReadPermissions(HostRecord* rec, int cursor, DialPermissions* perms) {
  perms->allow_ext = DbIsYes(rec->ODBCGetText(cursor, "allow_ext"));
  perms->allow_mobile = DbIsYes(rec->ODBCGetText(cursor, "allow_mobile"));
  perms->allow_special = DbIsYes(rec->ODBCGetText(cursor, "allow_special"));
  perms->allow_abroad = DbIsYes(rec->ODBCGetText(cursor, "allow_abroad"));
}

void LocalStamp(int64_t t, char* out, int size) {
  SYSTEMTIME st;
  PlatformTimeToSystemTime(t, TRUE, &st);
  char text[48];
  snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute,
           st.wSecond);
  StrLCopy(out, text, size);
}

// Inserts the logfile row of a call with the sortid, its time t and the
// values given, asking the database for the row's key, which the call's
// later updates and delete name. Without the key the row does not count as
// written: a plain insert that gave no key would leave a row that nothing
// can name, and the next update would write the row a second time.
void InsertRow(HostRecord* rec, uint32_t sortid, TimeValue t, const char* userid, const ContactRecord* contact,
               const char* display, const char* result, const char* name, const char* ext) {
  char stmt[kJournalSize];
  char stamp[32];
  LocalStamp(t, stamp, sizeof stamp);
  const char* phone_local = contact ? contact->phone_int : "";
  const char* calledid = contact ? contact->contactid : "";
  if (!SqlFormat(stmt, sizeof stmt,
                 "INSERT INTO logfile VALUES('%s', '%08x', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '', '%s')", userid,
                 sortid, stamp, rec->calling_number, phone_local, display, calledid, result ? result : "", name, ext)) {
    LogError(rec->dialog_name, nullptr, "logfile row too long, not written");
    return;
  }
  char returning[kJournalSize + 16];
  StrLCopy(returning, stmt, sizeof returning);
  StrLCat(returning, " RETURNING rowid", sizeof returning);
  int cursor = rec->ODBCQuery(rec, returning);
  if (cursor == -1) {
    LogError("db", nullptr, "statement failed: %s", stmt);
    return;
  }
  char key[24] = "";
  if (rec->ODBCFetch(cursor)) DbCopyField(key, sizeof key, rec->ODBCGetText(cursor, "rowid"));
  rec->ODBCClose(cursor);
  if (IsRowKey(key)) {
    RememberRow(rec, sortid, key);
  } else {
    LogError(rec->dialog_name, nullptr, "the database gave no row key for journal row %08x", sortid);
  }
}

}  // namespace

int DbParseCallbackMode(const char* text) {
  if (!text || !*text || DbEqualsNoCase(text, "no")) return 0;
  if (DbEqualsNoCase(text, "yes")) return 1;
  return DbParseInt(text);
}

int FileClassOf(const char* ext) {
  if (!ext) return 0;
  if (DbEqualsNoCase(ext, "wav") || DbEqualsNoCase(ext, "pcm") || DbEqualsNoCase(ext, "mp3")) return 1;
  if (DbEqualsNoCase(ext, "tif") || DbEqualsNoCase(ext, "pdf")) return 2;
  return 0;
}

int DbReadAccount(HostRecord* rec, AccountRecord* out, const char* key_column, const char* value) {
  memset(out, 0, sizeof *out);
  if (!key_column || !value) return 0;
  if (DbEqualsNoCase(key_column, "sid")) {
    if (!rec->ADGetAttribute(rec, value, "sAMAccountName", out->account, sizeof out->account)) return 0;
    out->account[sizeof out->account - 1] = 0;
    StrLCopy(out->userid, value, sizeof out->userid);
    out->perms = DialPermissions{1, 1, 1, 1};
    return 1;
  }
  if (!SqlIsIdentifier(key_column)) {
    LogError(rec->dialog_name, nullptr, "not a column name: %s", key_column);
    return 0;
  }
  char sql[kQuerySize];
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM account WHERE %s = '%s'", key_column, value)) return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int found = 0;
  if (rec->ODBCFetch(cursor)) {
    DbCopyField(out->userid, sizeof out->userid, rec->ODBCGetText(cursor, "userid"));
    DbCopyField(out->account, sizeof out->account, rec->ODBCGetText(cursor, "account"));
    // Credentials that cannot be read whole would compare as empty: such an
    // account is not found, so no login can match it.
    bool user_ok = DbCopyField(out->dbusername, sizeof out->dbusername, rec->ODBCGetText(cursor, "dbusername"));
    bool pass_ok = DbCopyField(out->dbpassword, sizeof out->dbpassword, rec->ODBCGetText(cursor, "dbpassword"));
    ReadPermissions(rec, cursor, &out->perms);
    if (user_ok && pass_ok) {
      found = 1;
    } else {
      LogError(rec->dialog_name, nullptr, "account credentials too long, account refused");
      memset(out, 0, sizeof *out);
    }
  }
  rec->ODBCClose(cursor);
  return found;
}

int DbReadAnswer(HostRecord* rec, AnswerRecord* out, const char* phone_int) {
  memset(out, 0, sizeof *out);
  char sql[kQuerySize];
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM answer WHERE phone_int = '%s'", phone_int)) return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int found = 0;
  if (rec->ODBCFetch(cursor)) {
    DbCopyField(out->phone_int, sizeof out->phone_int, rec->ODBCGetText(cursor, "phone_int"));
    DbCopyField(out->pin, sizeof out->pin, rec->ODBCGetText(cursor, "pin"));
    DbCopyField(out->email, sizeof out->email, rec->ODBCGetText(cursor, "email"));
    DbCopyField(out->greeting, sizeof out->greeting, rec->ODBCGetText(cursor, "greeting"));
    out->pin_always = DbIsYes(rec->ODBCGetText(cursor, "pin_always"));
    out->deny_msg = DbIsYes(rec->ODBCGetText(cursor, "deny_msg"));
    found = 1;
  }
  rec->ODBCClose(cursor);
  return found;
}

int DbInsertRingpost(HostRecord* rec, const RingpostRecord* p) {
  char mode[16] = "";
  if (p->exec_callback) snprintf(mode, sizeof mode, "%d", p->exec_callback);
  auto yes = [](int32_t flag) { return flag ? "yes" : ""; };
  char sql[kQuerySize];
  if (!SqlFormat(sql, sizeof sql, "INSERT INTO ringpost VALUES('%s','%s','%s','%s','%s','%s','%s','%s')",
                 p->phone_remote, p->phone_last, mode, yes(p->allow_callback), yes(p->perms.allow_ext),
                 yes(p->perms.allow_mobile), yes(p->perms.allow_special), yes(p->perms.allow_abroad)))
    return 0;
  return rec->ODBCExec(rec, sql);
}

int DbReadRingpost(HostRecord* rec, RingpostRecord* out, const char* phone_remote) {
  char sql[kQuerySize];
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM ringpost WHERE phone_remote = '%s'", phone_remote)) return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int found = 0;
  if (rec->ODBCFetch(cursor)) {
    // A value too long for its field leaves the field empty, never with what
    // the record held before.
    if (!DbCopyField(out->phone_remote, sizeof out->phone_remote, rec->ODBCGetText(cursor, "phone_remote")))
      out->phone_remote[0] = 0;
    if (!DbCopyField(out->phone_last, sizeof out->phone_last, rec->ODBCGetText(cursor, "phone_last")))
      out->phone_last[0] = 0;
    out->exec_callback = DbParseCallbackMode(rec->ODBCGetText(cursor, "exec_callback"));
    out->allow_callback = DbIsYes(rec->ODBCGetText(cursor, "allow_callback"));
    ReadPermissions(rec, cursor, &out->perms);
    found = 1;
  }
  rec->ODBCClose(cursor);
  return found;
}

int DbListNewMessages(HostRecord* rec, MessageEntry* out, int max_count, const char* phone_local,
                      const char* ext_filter) {
  char sql[kQuerySize];
  if (!SqlFormat(sql, sizeof sql,
                 "SELECT * FROM logfile WHERE phone_local='%s' AND (played<>'yes' OR played IS NULL) ORDER BY "
                 "sortid ASC",
                 phone_local))
    return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int filter = FileClassOf(ext_filter);
  int count = 0;
  while (count < max_count && rec->ODBCFetch(cursor)) {
    MessageEntry* e = &out[count];
    // Each row starts from an empty entry: a value that cannot be read never
    // shows the previous row's text.
    memset(e, 0, sizeof *e);
    char sortid[16] = "";
    bool whole = DbCopyField(sortid, sizeof sortid, rec->ODBCGetText(cursor, "sortid"));
    e->time = ~static_cast<uint32_t>(strtoul(sortid, nullptr, 16));
    DbCopyField(e->userid, sizeof e->userid, rec->ODBCGetText(cursor, "userid"));
    DbCopyField(e->phone_remote, sizeof e->phone_remote, rec->ODBCGetText(cursor, "phone_remote"));
    DbCopyField(e->phone_local, sizeof e->phone_local, rec->ODBCGetText(cursor, "phone_local"));
    whole = DbCopyField(e->record, sizeof e->record, rec->ODBCGetText(cursor, "record")) && whole;
    whole = DbCopyField(e->rec_ext, sizeof e->rec_ext, rec->ODBCGetText(cursor, "rec_ext")) && whole;
    // A row whose id, file name or extension is not known whole cannot be
    // played or marked safely.
    if (!whole || !e->record[0]) continue;
    if (filter != 0) {
      int cls = FileClassOf(e->rec_ext);
      if (cls != 0 && cls != filter) continue;
    }
    if (count > 0 && strcmp(e->record, out[count - 1].record) == 0) continue;
    ++count;
  }
  // The entry last read into but not counted is left cleared.
  if (count < max_count) memset(&out[count], 0, sizeof out[count]);
  rec->ODBCClose(cursor);
  return count;
}

uint32_t DbWriteLogfile(HostRecord* rec, uint32_t sortid, const ContactRecord* contact, const char* result,
                        const char* file, int32_t anonymous) {
  const char* userid = contact && !anonymous ? contact->userid : "0";
  char stmt[kJournalSize];
  char name[256] = "";
  char ext[256] = "";
  if (file) SplitFileName(file, name, sizeof name, ext, sizeof ext);
  char display[128] = "";
  if (contact && contact->lastname1[0]) ContactDisplayName(rec, contact, display, sizeof display);

  if (sortid != 0) {
    stmt[0] = 0;
    bool ok = AddPiece(stmt, "UPDATE logfile SET", nullptr) && AddPiece(stmt, " userid='%s'", userid);
    if (ok && contact) {
      if (contact->phone_int[0]) ok = AddPiece(stmt, ", phone_local='%s'", contact->phone_int);
      if (ok && contact->lastname1[0]) ok = AddPiece(stmt, ", called='%s'", display);
      if (ok) ok = AddPiece(stmt, ", calledid='%s'", contact->contactid);
    }
    if (ok && result) ok = AddPiece(stmt, ", result='%s'", result);
    if (ok && file) {
      char piece[256];
      ok = SqlFormat(piece, sizeof piece, ", record='%s', rec_ext='%s'", name, ext) &&
           StrLCat(stmt, piece, sizeof stmt) < static_cast<int>(sizeof stmt);
    }
    char where[256];
    if (ok && !RowCondition(rec, sortid, where, sizeof where, false)) {
      // The call's row was never written (its insert failed): the row is
      // written now, whole, with the call's second, instead of an update
      // that could only name the rows of that second, which are other
      // calls'.
      LogWarning(rec->dialog_name, nullptr,
                 "journal row %08x of the call from '%s' was not written before: inserted now", sortid,
                 rec->calling_number);
      InsertRow(rec, sortid, static_cast<TimeValue>(~sortid), userid, contact, display, result, name, ext);
      return sortid;
    }
    if (ok) ok = StrLCat(stmt, where, sizeof stmt) < static_cast<int>(sizeof stmt);
    if (!ok) {
      LogError(rec->dialog_name, nullptr, "logfile update too long, not run (sortid %08x)", sortid);
      return sortid;
    }
    if (!rec->ODBCExec(rec, stmt)) LogError("db", nullptr, "statement failed: %s", stmt);
    return sortid;
  }

  TimeValue now = TimeNow();
  uint32_t fresh = ~static_cast<uint32_t>(now);
  InsertRow(rec, fresh, now, userid, contact, display, result, name, ext);
  return fresh;
}

int DbDeleteLogfile(HostRecord* rec, uint32_t sortid) {
  char sql[kQuerySize];
  char where[kQuerySize];
  if (!RowCondition(rec, sortid, where, sizeof where, true)) {
    // Without the row's key only other calls' rows of that second could be
    // named: nothing is deleted.
    LogWarning(rec->dialog_name, nullptr,
               "journal row %08x of the call from '%s' is unknown (never written): nothing deleted", sortid,
               rec->calling_number);
    return 0;
  }
  StrLCopy(sql, "DELETE FROM logfile", sizeof sql);
  if (StrLCat(sql, where, sizeof sql) >= static_cast<int>(sizeof sql)) return 0;
  return rec->ODBCExec(rec, sql);
}

void DialPrefixesSet(const char* prefix, const char* cc_prefix) {
  std::lock_guard<std::mutex> guard(prefix_lock);
  StrLCopy(outside_prefix, prefix ? prefix : "", sizeof outside_prefix);
  StrLCopy(country_prefix, cc_prefix ? cc_prefix : "", sizeof country_prefix);
}

void DialPrefixesGet(char* prefix, char* cc_prefix) {
  std::lock_guard<std::mutex> guard(prefix_lock);
  StrLCopy(prefix, outside_prefix, 16);
  StrLCopy(cc_prefix, country_prefix, 16);
}

void DialPrefixesLoad(HostRecord* rec) {
  char prefix[16];
  char cc[16];
  DbConfigGetText(rec, prefix, sizeof prefix, "number_prefix");
  DbConfigGetText(rec, cc, sizeof cc, "number_cc_prefix");
  DialPrefixesSet(prefix, cc);
}

namespace {

bool AllDigits(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

int DialNumberAllowed(HostRecord* rec, const char* number, const DialPermissions* perms) {
  static const DialPermissions kNone = {0, 0, 0, 0};
  if (!number) number = "";
  if (!perms) perms = &kNone;
  char prefix[16];
  char cc[16];
  DialPrefixesGet(prefix, cc);
  if (!prefix[0] || !cc[0]) {
    if (!prefix[0]) DbConfigGetText(rec, prefix, sizeof prefix, "number_prefix");
    if (!cc[0]) DbConfigGetText(rec, cc, sizeof cc, "number_cc_prefix");
    std::lock_guard<std::mutex> guard(prefix_lock);
    if (!outside_prefix[0]) StrLCopy(outside_prefix, prefix, sizeof outside_prefix);
    if (!country_prefix[0]) StrLCopy(country_prefix, cc, sizeof country_prefix);
  }
  // A number is dialled as it stands: anything but digits (a blank, ',' or
  // '*' before the prefix, letters) would slip past the prefix tests below
  // and still reach the line, so it is refused. A leading '+' is the
  // international form: an outside number abroad.
  if (number[0] == '+') {
    if (!number[1] || !AllDigits(number + 1)) return 0;
    return perms->allow_ext && perms->allow_abroad;
  }
  if (!AllDigits(number)) return 0;
  if (prefix[0] && !StrStartsWithNoCase(number, prefix)) return 1;
  if (!perms->allow_ext) return 0;
  const char* rest = number + strlen(prefix);
  if (StrStartsWithNoCase(rest, "110") || StrStartsWithNoCase(rest, "112")) return 0;
  if (StrStartsWithNoCase(rest, "118")) return perms->allow_special;
  if (StrStartsWithNoCase(rest, cc)) return perms->allow_abroad;
  if (StrStartsWithNoCase(rest, "01")) {
    char third = rest[2];
    if (third >= '1' && third <= '4') return perms->allow_special;
    if (third >= '5' && third <= '7') return perms->allow_mobile;
    if (third == '8' || third == '9') return perms->allow_special;
  }
  if (StrStartsWithNoCase(rest, "090")) return perms->allow_special;
  return 1;
}
