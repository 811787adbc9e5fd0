// The hold of a fax queue job (lease cut-off and the claim of a row), the
// queue's UTC times, and the outcomes of attempts that the database did not
// take at once.
#include "runtime/faxqueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "platform/win_file.h"
#include "runtime/jobnotify.h"
#include "runtime/sqlutil.h"

namespace {

#define VAUN_QUEUE_CLAIM \
  "UPDATE faxqueue SET [status]=105, [changed]='%s' WHERE [guid]='%s' AND [repeat_count]<%u AND " VAUN_QUEUE_ROW_FREE
constexpr char kClaim[] = VAUN_QUEUE_CLAIM " RETURNING [guid]";
constexpr char kClaimDue[] = VAUN_QUEUE_CLAIM " AND ([nexttry] IS NULL OR [nexttry]<'%s') RETURNING [guid]";

constexpr char kInsertSent[] =
    "INSERT INTO faxsend ([userid],[sortid],[datetime],[client],[account],[clip],[tsid],[phone_remote],[record])"
    "VALUES('%s', '%08x', '%s', '%s', '%s', '%s', '%s', '%s', '%s')";
constexpr char kInsertFailed[] =
    "INSERT INTO faxsend ([userid],[sortid],[datetime],[client],[account],[clip],[tsid],[phone_remote],[record],"
    "[status]) VALUES('%s', '%08x', '%s', '%s', '%s', '%s', '%s', '%s', '%s', %d)";
// The same rows, unless the journal holds the row already.
constexpr char kInsertSentIfNew[] =
    "INSERT INTO faxsend ([userid],[sortid],[datetime],[client],[account],[clip],[tsid],[phone_remote],[record]) "
    "SELECT '%s', '%08x', '%s', '%s', '%s', '%s', '%s', '%s', '%s' WHERE NOT EXISTS (SELECT 1 FROM faxsend WHERE "
    "[userid]='%s' AND [sortid]='%08x' AND [phone_remote]='%s' AND [record]='%s')";
constexpr char kInsertFailedIfNew[] =
    "INSERT INTO faxsend ([userid],[sortid],[datetime],[client],[account],[clip],[tsid],[phone_remote],[record],"
    "[status]) SELECT '%s', '%08x', '%s', '%s', '%s', '%s', '%s', '%s', '%s', %d WHERE NOT EXISTS (SELECT 1 FROM "
    "faxsend WHERE [userid]='%s' AND [sortid]='%08x' AND [phone_remote]='%s' AND [record]='%s')";

constexpr char kWriteFinal[] =
    "UPDATE faxqueue SET [repeat_count]=%u, [status]=%u, [changed]='%s', [nexttry]=NULL WHERE [guid]='%s'";
constexpr char kWriteNextTry[] =
    "UPDATE faxqueue SET [repeat_count]=%u, [status]=%u, [changed]='%s', [nexttry]='%s' WHERE [guid]='%s'";

constexpr char kOutcomeFolder[] = "/fax.out/outcomes/";
constexpr char kOutcomeExt[] = ".outcome";

// Room for every field of a statement at its longest with each quote doubled.
constexpr int kStatementSize = 8192;

// The real path of the job's outcome file; 0 when the folder is not
// configured or the name would leave it.
int OutcomePath(const char* filename, char* out, int size) {
  if (!filename || !*filename || strchr(filename, '/') || strchr(filename, '\\') || strstr(filename, "..")) return 0;
  char virt[300];
  snprintf(virt, sizeof virt, "%s%s%s", kOutcomeFolder, filename, kOutcomeExt);
  return MapVirtualPath(out, size, virt) != nullptr;
}

// --- The outcome file: one "name=value" line per field, each byte of a value
// below '!', '%', '=' and DEL written as %XX.

void PutField(char* out, int size, const char* name, const char* value) {
  char line[1024];
  int n = snprintf(line, sizeof line, "%s=", name);
  for (const unsigned char* v = reinterpret_cast<const unsigned char*>(value); *v && n < 1000; ++v) {
    if (*v <= ' ' || *v == '%' || *v == '=' || *v == 0x7F) {
      n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%%%02X", *v);
    } else {
      line[n++] = static_cast<char>(*v);
    }
  }
  line[n++] = '\n';
  line[n] = 0;
  StrLCat(out, line, size);
}

// A field of the outcome file: a text of size bytes, or a number of 32 bits
// (signed or not). Fields of the journal row are written only while the row
// is still to be written.
struct OutcomeField {
  const char* name;
  char* text;
  int size;
  uint32_t* number;
  int* signed_number;
  bool of_row;
  bool required;
};

constexpr int kMostFields = 20;

// The fields of the outcome, in the order of the file, into f (room for
// kMostFields); their count.
int OutcomeFields(QueueOutcome* o, OutcomeField* f) {
  FaxSendRow* r = &o->row;
  const OutcomeField all[] = {
      {"guid", o->guid, sizeof o->guid, nullptr, nullptr, false, true},
      {"filename", o->filename, sizeof o->filename, nullptr, nullptr, false, false},
      {"repeat_count", nullptr, 0, &o->repeat_count, nullptr, false, true},
      {"status", nullptr, 0, nullptr, &o->status, false, true},
      {"next_try", o->next_try, sizeof o->next_try, nullptr, nullptr, false, false},
      {"has_row", nullptr, 0, nullptr, &o->has_row, false, false},
      {"userid", r->userid, sizeof r->userid, nullptr, nullptr, true, false},
      {"sortid", nullptr, 0, &r->sortid, nullptr, true, false},
      {"datetime", r->datetime, sizeof r->datetime, nullptr, nullptr, true, false},
      {"client", r->client, sizeof r->client, nullptr, nullptr, true, false},
      {"account", r->account, sizeof r->account, nullptr, nullptr, true, false},
      {"clip", r->clip, sizeof r->clip, nullptr, nullptr, true, false},
      {"tsid", r->tsid, sizeof r->tsid, nullptr, nullptr, true, false},
      {"phone_remote", r->phone_remote, sizeof r->phone_remote, nullptr, nullptr, true, false},
      {"record", r->record, sizeof r->record, nullptr, nullptr, true, false},
      {"has_record", nullptr, 0, nullptr, &r->has_record, true, false},
      {"row_status", nullptr, 0, nullptr, &r->status, true, false},
  };
  constexpr int n = static_cast<int>(sizeof all / sizeof all[0]);
  static_assert(n <= kMostFields, "room for every field of an outcome");
  for (int i = 0; i < n; ++i) f[i] = all[i];
  return n;
}

void Serialize(const QueueOutcome* outcome, char* out, int size) {
  QueueOutcome o = *outcome;
  OutcomeField fields[kMostFields];
  int n = OutcomeFields(&o, fields);
  *out = 0;
  for (int i = 0; i < n; ++i) {
    const OutcomeField& f = fields[i];
    if (f.of_row && !o.has_row) continue;
    char number[32];
    if (f.number) snprintf(number, sizeof number, "%u", *f.number);
    if (f.signed_number) snprintf(number, sizeof number, "%d", *f.signed_number);
    PutField(out, size, f.name, f.text ? f.text : number);
  }
}

// Decodes the value of the line into out; 0 when it is not well formed.
int GetValue(const char* value, const char* end, char* out, int size) {
  int n = 0;
  for (const char* v = value; v < end; ++v) {
    int c = static_cast<unsigned char>(*v);
    if (c == '%') {
      if (end - v < 3 || HexDigitValue(v[1]) < 0 || HexDigitValue(v[2]) < 0) return 0;
      c = HexDigitValue(v[1]) * 16 + HexDigitValue(v[2]);
      v += 2;
    }
    if (n >= size - 1) return 0;
    out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
  return 1;
}

// Reads the fields of the file's text into the outcome; 0 when a field the
// outcome needs is missing or a line is not well formed.
int Parse(const char* text, QueueOutcome* o) {
  memset(o, 0, sizeof *o);
  OutcomeField fields[kMostFields];
  int n = OutcomeFields(o, fields);
  int seen = 0;
  while (*text) {
    const char* end = strchr(text, '\n');
    if (!end) return 0;
    const char* eq = static_cast<const char*>(memchr(text, '=', static_cast<size_t>(end - text)));
    if (!eq) return 0;
    char name[32];
    int name_len = static_cast<int>(eq - text);
    if (name_len >= static_cast<int>(sizeof name)) return 0;
    memcpy(name, text, static_cast<size_t>(name_len));
    name[name_len] = 0;
    char value[1024];
    if (!GetValue(eq + 1, end, value, sizeof value)) return 0;
    text = end + 1;
    for (int i = 0; i < n; ++i) {
      const OutcomeField& f = fields[i];
      if (strcmp(name, f.name) != 0) continue;
      if (f.text) {
        if (static_cast<int>(strlen(value)) >= f.size) return 0;
        StrLCopy(f.text, value, f.size);
      } else if (f.number) {
        *f.number = static_cast<uint32_t>(strtoul(value, nullptr, 10));
      } else {
        *f.signed_number = static_cast<int>(strtol(value, nullptr, 10));
      }
      if (f.required) seen |= 1 << i;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (fields[i].required && !(seen & (1 << i))) return 0;
  }
  return o->guid[0] != 0;
}

// Keeps the outcome as its job's file (written whole or not at all). 1 kept.
int Keep(const QueueOutcome* o) {
  char path[260];
  if (!OutcomePath(o->filename, path, sizeof path)) return 0;
  char folder[260];
  StrLCopy(folder, path, sizeof folder);
  *const_cast<char*>(PathFileName(folder)) = 0;
  CreateDirectoryA(folder, nullptr);  // there already, or made now
  char text[4096];
  Serialize(o, text, sizeof text);
  return FileWriteAll(path, text, static_cast<int>(strlen(text)));
}

}  // namespace

void QueueTimeText(TimeValue t, char* out, int size) {
  time_t v = t ? t : TimeNow();
  tm parts{};
  gmtime_r(&v, &parts);
  snprintf(out, static_cast<size_t>(size), "%02d.%02d.%04d %02d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1,
           parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

TimeValue QueueTimeFromText(const char* text) {
  tm parts{};
  if (!text || !*text || !TimeTextParts(text, &parts)) return 0;
  return static_cast<TimeValue>(timegm(&parts));
}

void QueueLeaseCutoff(char* out, int size) {
  QueueTimeText(static_cast<TimeValue>(static_cast<int64_t>(TimeNow()) - kQueueLeaseSeconds), out, size);
}

int QueueChangedRow(HostRecord* rec, const char* sql) {
  if (!*sql) return 0;  // did not fit; SqlFormat logged it
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int changed = rec->ODBCFetch(cursor) ? 1 : 0;
  rec->ODBCClose(cursor);
  return changed;
}

int QueueClaimJob(HostRecord* rec, const char* guid, int due_only) {
  char now[32], cutoff[32];
  QueueTimeText(0, now, sizeof now);
  QueueLeaseCutoff(cutoff, sizeof cutoff);
  char sql[1024];
  if (due_only) {
    SqlFormat(sql, sizeof sql, kClaimDue, now, guid ? guid : "", kFinalJobBit, cutoff, now);
  } else {
    SqlFormat(sql, sizeof sql, kClaim, now, guid ? guid : "", kFinalJobBit, cutoff);
  }
  return QueueChangedRow(rec, sql);
}

int FaxSendRowInsert(HostRecord* rec, const FaxSendRow* r, int only_if_new) {
  char sql[kStatementSize];
  const char* record = r->has_record ? r->record : "";
  if (r->status == 0 && only_if_new) {
    SqlFormat(sql, sizeof sql, kInsertSentIfNew, r->userid, r->sortid, r->datetime, r->client, r->account, r->clip,
              r->tsid, r->phone_remote, record, r->userid, r->sortid, r->phone_remote, record);
  } else if (r->status == 0) {
    SqlFormat(sql, sizeof sql, kInsertSent, r->userid, r->sortid, r->datetime, r->client, r->account, r->clip, r->tsid,
              r->phone_remote, record);
  } else if (only_if_new) {
    SqlFormat(sql, sizeof sql, kInsertFailedIfNew, r->userid, r->sortid, r->datetime, r->client, r->account, r->clip,
              r->tsid, r->phone_remote, record, r->status, r->userid, r->sortid, r->phone_remote, record);
  } else {
    SqlFormat(sql, sizeof sql, kInsertFailed, r->userid, r->sortid, r->datetime, r->client, r->account, r->clip,
              r->tsid, r->phone_remote, record, r->status);
  }
  if (!*sql) return 0;  // did not fit; SqlFormat logged it
  if (rec->ODBCExec(rec, sql)) return 1;
  LogError(rec->dialog_name, nullptr, "database statement failed: %s", sql);
  return 0;
}

int QueueOutcomeWrite(HostRecord* rec, QueueOutcome* o, int only_if_new) {
  if (o->has_row) {
    if (!FaxSendRowInsert(rec, &o->row, only_if_new)) return 0;
    o->has_row = 0;
    // The web front end learns of a row written late as of one written at once.
    char sortid[16];
    snprintf(sortid, sizeof sortid, "%08x", o->row.sortid);
    if (only_if_new) JobNotify(rec, sortid, o->row.userid, 0);
  }
  char now[32];
  QueueTimeText(0, now, sizeof now);
  char sql[kStatementSize];
  if (o->next_try[0]) {
    SqlFormat(sql, sizeof sql, kWriteNextTry, o->repeat_count, static_cast<unsigned>(o->status), now, o->next_try,
              o->guid);
  } else {
    SqlFormat(sql, sizeof sql, kWriteFinal, o->repeat_count, static_cast<unsigned>(o->status), now, o->guid);
  }
  if (!*sql) return 0;
  if (rec->ODBCExec(rec, sql)) return 1;
  LogError(rec->dialog_name, nullptr, "database statement failed: %s", sql);
  return 0;
}

int QueueOutcomeSettle(HostRecord* rec, QueueOutcome* o) {
  if (QueueOutcomeWrite(rec, o, 0)) return 1;
  if (Keep(o)) {
    LogWarning(rec->dialog_name, o->guid, "outcome %d kept, written once the database takes it", o->status);
  } else {
    LogError(rec->dialog_name, o->guid, "outcome %d neither written nor kept", o->status);
  }
  return 0;
}

int QueueOutcomePending(const char* filename) {
  char path[260];
  return OutcomePath(filename, path, sizeof path) && FileExists(path);
}

int QueueOutcomeFlush(HostRecord* rec, const char* filename) {
  char path[260];
  if (!OutcomePath(filename, path, sizeof path)) return 1;
  // The file is taken exclusively: of several passes at one moment, one
  // writes it, and a pass that gets it only after the other removed it finds
  // it gone.
  HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return !FileExists(path);
  int done = 0;
  char text[4096];
  DWORD got = 0;
  if (!ReadFile(h, text, sizeof text - 1, &got, nullptr)) got = 0;
  text[got] = 0;
  QueueOutcome o;
  if (!FileExists(path)) {
    done = 1;
  } else if (!Parse(text, &o)) {
    LogError(rec->dialog_name, path, "outcome file cannot be read");
  } else if (QueueOutcomeWrite(rec, &o, 1)) {
    LogNote(rec->dialog_name, o.guid, "kept outcome %d written", o.status);
    DeleteFileA(path);
    done = 1;
  }
  CloseHandle(h);
  return done;
}

void QueueOutcomeFlushAll(HostRecord* rec) {
  // Without an outgoing fax folder there are no queued jobs, and each row a
  // pass skips says so already.
  for (const VirtualPathEntry* row = VirtualPathTable; row->prefix; ++row) {
    char configured[260];
    if (!strcmp(row->prefix, "/fax.out/") &&
        !ProfileGetPath(row->section, row->key, configured, sizeof configured)[0]) {
      return;
    }
  }
  char folder[260];
  if (!MapVirtualPath(folder, sizeof folder, kOutcomeFolder)) return;
  char pattern[270];
  snprintf(pattern, sizeof pattern, "%s*%s", folder, kOutcomeExt);
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    char filename[128];
    int len = static_cast<int>(strlen(found.cFileName)) - static_cast<int>(sizeof kOutcomeExt - 1);
    if (len <= 0 || len >= static_cast<int>(sizeof filename)) continue;
    if (strcmp(found.cFileName + len, kOutcomeExt) != 0) continue;
    StrLCopy(filename, found.cFileName, len + 1);
    QueueOutcomeFlush(rec, filename);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}
