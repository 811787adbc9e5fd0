// The daily clean-up of journal rows and their files.
#include "runtime/cleanup.h"

#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "platform/win32.h"
#include "runtime/dbconfig.h"
#include "runtime/sqlutil.h"

namespace {

const char* const kFaxExtensions[] = {".pdf", ".tif", ".sff", ".png", nullptr};
const char* const kVoiceExtensions[] = {".wav", ".pcm", ".mp3", nullptr};

// Each owner's row is marked on its own: the rows of several owners share
// one record (one message, one received fax), and one owner's deletion must
// not take the message from the others.
const char kUpdateLogfile[] = "UPDATE logfile SET rec_ext = 'del' WHERE record = '%s' AND COALESCE(userid, '') = '%s'";
const char kUpdateFaxsend[] = "UPDATE faxsend SET record = 'del' WHERE record = '%s' AND COALESCE(userid, '') = '%s'";
// Rows that still refer to a record's files after one row was marked.
const char kReferLogfile[] = "SELECT * FROM logfile WHERE record = '%s' AND (rec_ext IS NULL OR rec_ext <> 'del')";
const char kReferFaxsend[] = "SELECT * FROM faxsend WHERE record = '%s'";

// One kind of entry removed by age.
struct CleanupKind {
  const char* days_label;
  const char* select;
  const char* section;
  const char* key;
  const char* const* extensions;
  const char* update;
  const char* refer;
};

const CleanupKind kKinds[] = {
    {"delInFaxDays", "SELECT * FROM logfile WHERE rec_ext='pdf'", "spool", "fax.in", kFaxExtensions, kUpdateLogfile,
     kReferLogfile},
    {"delInMsgDays", "SELECT * FROM logfile WHERE rec_ext='wav'", "tts", "pcm_record", kVoiceExtensions, kUpdateLogfile,
     kReferLogfile},
    {"delOutFaxDays", "SELECT * FROM faxsend WHERE record <> 'del'", "spool", "fax.out", kFaxExtensions, kUpdateFaxsend,
     kReferFaxsend},
};

struct Counters {
  int entries = 0;
  int files = 0;
};

// The folder of a kind as the profile stores it; empty when not configured.
void ReadFolder(const char* section, const char* key, char* out, int size) {
  out[0] = 0;
  ProfileGetString(section, key, out, size);
  if (!out[0]) LogWrite("warning: cleanup: folder [%s] %s not configured, its files are kept", section, key);
}

// A record names files inside the folder only when it holds no separator.
bool PlainName(const char* record) { return !strchr(record, '/') && !strchr(record, '\\'); }

// folder + record + ext into out, with a separator after a folder that ends
// without one; false when it does not fit or would not lie inside the folder.
bool JoinInFolder(char* out, int size, const char* folder, const char* record, const char* ext) {
  if (!PlainName(record) || !PlainName(ext)) return false;
  StrLCopy(out, folder, size);
  char last = StrLastChar(out);
  if (last != '/' && last != '\\') StrLCat(out, "/", size);
  StrLCat(out, record, size);
  return StrLCat(out, ext, size) < size;
}

// Deletes folder + record + each extension; counts the files really deleted.
void DeleteFiles(const char* folder, const char* record, const char* const* extensions, Counters* c) {
  if (!folder[0]) return;
  if (!PlainName(record)) {
    LogWrite("error: cleanup: record '%s' is not a file name, no file deleted", record);
    return;
  }
  for (const char* const* ext = extensions; *ext; ++ext) {
    char path[MAX_PATH + 160];
    if (!JoinInFolder(path, sizeof path, folder, record, *ext)) continue;
    if (DeleteFileA(path)) ++c->files;
  }
}

// Marks the owner's row of that record as deleted; counts the statement as
// issued.
void MarkRow(HostRecord* rec, const char* format, const char* record, const char* userid, Counters* c) {
  char stmt[512];
  if (SqlFormat(stmt, sizeof stmt, format, record, userid)) rec->ODBCExec(rec, stmt);
  ++c->entries;
}

// True when a row still refers to the record's files (or that cannot be
// told): the files then stay.
bool StillReferred(HostRecord* rec, const char* format, const char* record) {
  char stmt[512];
  if (!SqlFormat(stmt, sizeof stmt, format, record)) return true;
  int cursor = rec->ODBCQuery(rec, stmt);
  if (cursor == -1) return true;
  bool found = rec->ODBCFetch(cursor) != 0;
  rec->ODBCClose(cursor);
  return found;
}

// Reads a column into its buffer; 0 when it is too long (logged, row skipped).
int ReadColumn(HostRecord* rec, int cursor, const char* column, char* out, int size) {
  out[0] = 0;
  return DbCopyField(out, size, rec->ODBCGetText(cursor, column));
}

// Record and owner of the current row; 0 for a row without a record (it
// names no files; marking by an empty record would mark every such row) or
// with a value too long for its buffer.
int ReadRowKey(HostRecord* rec, int cursor, char* record, int record_size, char* userid, int userid_size) {
  if (!ReadColumn(rec, cursor, "record", record, record_size) || !record[0]) return 0;
  return ReadColumn(rec, cursor, "userid", userid, userid_size);
}

void CleanKind(HostRecord* rec, const CleanupKind& kind, int days, Counters* c) {
  char folder[MAX_PATH];
  ReadFolder(kind.section, kind.key, folder, sizeof folder);
  // Without its folder the kind's files cannot be found: its rows stay as
  // they are, so a later run removes them once the folder is configured.
  if (!folder[0]) return;
  int64_t limit = static_cast<int64_t>(TimeNow()) - static_cast<int64_t>(days) * 86400;
  int cursor = rec->ODBCQuery(rec, kind.select);
  if (cursor == -1) return;
  while (rec->ODBCFetch(cursor)) {
    char sortid[16];
    char record[128];
    char userid[128];
    if (!ReadColumn(rec, cursor, "sortid", sortid, sizeof sortid)) continue;
    if (!CleanupRowIsOld(sortid, limit)) continue;
    if (!ReadRowKey(rec, cursor, record, sizeof record, userid, sizeof userid)) continue;
    MarkRow(rec, kind.update, record, userid, c);
    if (!StillReferred(rec, kind.refer, record)) DeleteFiles(folder, record, kind.extensions, c);
  }
  rec->ODBCClose(cursor);
}

void CleanMarked(HostRecord* rec, Counters* c) {
  char fax_folder[MAX_PATH];
  char voice_folder[MAX_PATH];
  ReadFolder("spool", "fax.in", fax_folder, sizeof fax_folder);
  ReadFolder("tts", "pcm_record", voice_folder, sizeof voice_folder);
  // A marked row's files lie in either folder: without both configured the
  // rows wait for a later day rather than lose their files for good.
  if (!fax_folder[0] || !voice_folder[0]) return;
  int cursor = rec->ODBCQuery(rec, "SELECT * FROM logfile WHERE rec_ext='todel'");
  if (cursor == -1) return;
  while (rec->ODBCFetch(cursor)) {
    char record[128];
    char userid[128];
    if (!ReadRowKey(rec, cursor, record, sizeof record, userid, sizeof userid)) continue;
    MarkRow(rec, kUpdateLogfile, record, userid, c);
    if (StillReferred(rec, kReferLogfile, record)) continue;
    DeleteFiles(fax_folder, record, kFaxExtensions, c);
    DeleteFiles(voice_folder, record, kVoiceExtensions, c);
  }
  rec->ODBCClose(cursor);
}

}  // namespace

int CleanupRowIsOld(const char* sortid, int64_t limit) {
  if (!sortid || limit <= 0) return 0;
  uint32_t value = 0;
  int digits = 0;
  for (const char* p = sortid; HexDigitValue(*p) >= 0; ++p) {
    // More than eight digits is no time this system wrote: never old.
    if (++digits > 8) return 0;
    value = value << 4 | static_cast<uint32_t>(HexDigitValue(*p));
  }
  if (digits == 0) return 0;
  return static_cast<int64_t>(~value) < limit ? 1 : 0;
}

void DailyCleanup(HostRecord* rec) {
  if (!rec) return;
  uint32_t today = static_cast<uint32_t>(TimeNow()) / 86400;
  uint32_t next = static_cast<uint32_t>(DbConfigGetInt(rec, "nextCleanup"));
  if (next > today) return;
  // Tomorrow is stored before the work, so a second caller of the day
  // returns at once; a run that fails later is not repeated today.
  char stmt[260];
  if (SqlFormat(stmt, sizeof stmt, "UPDATE config SET config.value = '%d' WHERE config.label = 'nextCleanup'",
                static_cast<int>(today + 1))) {
    rec->ODBCExec(rec, stmt);
  }
  int days[3];
  for (int i = 0; i < 3; ++i) days[i] = DbConfigGetInt(rec, kKinds[i].days_label);
  Counters c;
  for (int i = 0; i < 3; ++i) {
    if (days[i] > 0) CleanKind(rec, kKinds[i], days[i], &c);
  }
  CleanMarked(rec, &c);
  LogWrite("database cleanup: %d entries updated, %d files deleted", c.entries, c.files);
}
