// The daily clean-up of journal rows and their files.
#include "runtime/cleanup.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "platform/win32.h"
#include "runtime/dbconfig.h"
#include "runtime/faxdelivery.h"
#include "runtime/sqlutil.h"

namespace {

// Every file an entry may have left, whatever extension its row names: the
// documents of a fax (and a sent fax's transmission report), the copies of
// a message.
const char* const kFaxExtensions[] = {".pdf", ".tif", ".sff", ".png", nullptr};
const char* const kSentExtensions[] = {".pdf", ".tif", ".sff", ".png", ".report.pdf", nullptr};
const char* const kVoiceExtensions[] = {".wav", ".pcm", ".mp3", nullptr};

// Each owner's row is marked on its own: the rows of several owners share
// one record (one message, one received fax), and one owner's deletion must
// not take the message from the others. The marks of many rows go in one
// statement: "(record = '...' AND COALESCE(userid, '') = '...') OR ...".
const char kUpdateLogfile[] = "UPDATE logfile SET rec_ext = 'del' WHERE ";
const char kUpdateFaxsend[] = "UPDATE faxsend SET record = 'del' WHERE ";
// Rows that still refer to their records' files after the marks, the
// records following as "('...', '...', ...)".
const char kReferLogfile[] = "SELECT record FROM logfile WHERE (rec_ext IS NULL OR rec_ext <> 'del') AND record IN ";
const char kReferFaxsend[] = "SELECT record FROM faxsend WHERE record IN ";
// Rows or records per statement: few statements, each well below the
// limits of SQL engines.
const size_t kBatch = 64;

// The rows of a kind that may be old: the sortid is the complement of the
// row's time as eight hex digits, so a row older than the limit has a sortid
// above the limit's complement, and an index on the kind and sortid finds
// exactly those. Each row is still tested on its own (CleanupRowIsOld).
const char kSelectFax[] =
    "SELECT record, userid, sortid FROM logfile WHERE rec_ext IN ('pdf', 'tif', 'sff') AND sortid > '%08x'";
const char kSelectVoice[] =
    "SELECT record, userid, sortid FROM logfile WHERE rec_ext IN ('wav', 'mp3', 'pcm') AND sortid > '%08x'";
const char kSelectSent[] = "SELECT record, userid, sortid FROM faxsend WHERE record <> 'del' AND sortid > '%08x'";
const char kSelectMarked[] = "SELECT record, userid FROM logfile WHERE rec_ext = 'todel'";

enum Folder { kFaxIn, kFaxInPrivate, kVoice, kFaxOut, kFolderCount };

// One kind of entry: its rows and how they are marked deleted.
struct CleanupKind {
  const char* select;
  const char* update;
  const char* refer;
};

const CleanupKind kFaxKind = {kSelectFax, kUpdateLogfile, kReferLogfile};
const CleanupKind kVoiceKind = {kSelectVoice, kUpdateLogfile, kReferLogfile};
const CleanupKind kSentKind = {kSelectSent, kUpdateFaxsend, kReferFaxsend};
const CleanupKind kMarkedKind = {kSelectMarked, kUpdateLogfile, kReferLogfile};

// A row to mark deleted, and the kind whose files it names.
struct Entry {
  const CleanupKind* kind;
  char record[128];
  char userid[128];
  bool marked = false;  // its mark is committed: its files may go
};

struct Counters {
  int entries = 0;
  int files = 0;
};

// The folders as the profile stores them; empty when not configured.
struct Folders {
  char path[kFolderCount][MAX_PATH];
};

// The folder of a kind as the profile stores it; empty when not configured.
void ReadFolder(const char* section, const char* key, char* out, int size) {
  out[0] = 0;
  ProfileGetString(section, key, out, size);
  if (!out[0]) LogWarning("cleanup", nullptr, "folder [%s] %s not configured, its files are kept", section, key);
}

// The service's private folder of received faxes, where faxes are kept that
// could not be stored in fax.in; empty when there is none of this user's,
// closed to others (files are never deleted in a folder someone else could
// have put there).
void ReadPrivateFolder(char* out, int size) {
  out[0] = 0;
  char name[MAX_PATH];
  if (!FaxInPrivateFolderName(name, sizeof name)) return;
  if (!FolderIsPrivate(name)) return;
  StrLCopy(out, name, size);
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
  for (const char* const* ext = extensions; *ext; ++ext) {
    char path[MAX_PATH + 160];
    if (!JoinInFolder(path, sizeof path, folder, record, *ext)) continue;
    if (DeleteFileA(path)) ++c->files;
  }
}

// Deletes every file an entry of the kind may have left, in every folder
// where the system keeps them.
void DeleteEntryFiles(const Folders& f, const Entry& e, Counters* c) {
  if (!PlainName(e.record)) {
    LogError("cleanup", e.record, "record is not a file name, no file deleted");
    return;
  }
  if (e.kind == &kSentKind) {
    DeleteFiles(f.path[kFaxOut], e.record, kSentExtensions, c);
    return;
  }
  if (e.kind != &kVoiceKind) {
    DeleteFiles(f.path[kFaxIn], e.record, kFaxExtensions, c);
    DeleteFiles(f.path[kFaxInPrivate], e.record, kFaxExtensions, c);
  }
  if (e.kind != &kFaxKind) DeleteFiles(f.path[kVoice], e.record, kVoiceExtensions, c);
}

// The value as an SQL literal ('...' with its quotes doubled).
std::string Literal(const char* value) {
  std::vector<char> body(static_cast<size_t>(SqlQuotedLength(value)) + 1);
  SqlQuote(body.data(), static_cast<int>(body.size()), value);
  return std::string("'") + body.data() + "'";
}

// A record as the database compares it (ASCII letters without case).
std::string CompareKey(const char* record) {
  std::string key(record);
  for (char& ch : key) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return key;
}

// Of the records, those a row still refers to (or for which that cannot be
// told: their files then stay), by their compare keys.
std::set<std::string> StillReferred(HostRecord* rec, const char* refer, const std::vector<const char*>& records) {
  std::set<std::string> out;
  for (size_t at = 0; at < records.size(); at += kBatch) {
    size_t end = std::min(records.size(), at + kBatch);
    std::string stmt = refer;
    for (size_t i = at; i < end; ++i) stmt += (i == at ? "(" : ", ") + Literal(records[i]);
    stmt += ")";
    int cursor = rec->ODBCQuery(rec, stmt.c_str());
    if (cursor == -1) {
      for (size_t i = at; i < end; ++i) out.insert(CompareKey(records[i]));
      continue;
    }
    while (rec->ODBCFetch(cursor)) {
      const char* found = rec->ODBCGetText(cursor, "record");
      if (found) out.insert(CompareKey(found));
    }
    rec->ODBCClose(cursor);
  }
  return out;
}

// Reads a column into its buffer; 0 when it is too long (logged, row skipped).
int ReadColumn(HostRecord* rec, int cursor, const char* column, char* out, int size) {
  out[0] = 0;
  return DbCopyField(out, size, rec->ODBCGetText(cursor, column));
}

// Record and owner of the current row; 0 for a row without a record (it
// names no files; marking by an empty record would mark every such row) or
// with a value too long for its buffer.
int ReadRowKey(HostRecord* rec, int cursor, Entry* e) {
  if (!ReadColumn(rec, cursor, "record", e->record, sizeof e->record) || !e->record[0]) return 0;
  return ReadColumn(rec, cursor, "userid", e->userid, sizeof e->userid);
}

// Adds the rows of the kind that are due: those older than the limit, or
// every row the statement selects when the limit is 0.
void CollectRows(HostRecord* rec, const CleanupKind& kind, int64_t limit, std::vector<Entry>* out) {
  char stmt[512];
  if (limit) {
    if (!SqlFormat(stmt, sizeof stmt, kind.select, ~static_cast<uint32_t>(limit))) return;
  } else {
    StrLCopy(stmt, kind.select, sizeof stmt);
  }
  int cursor = rec->ODBCQuery(rec, stmt);
  if (cursor == -1) return;
  while (rec->ODBCFetch(cursor)) {
    Entry e;
    e.kind = &kind;
    if (limit) {
      char sortid[16];
      if (!ReadColumn(rec, cursor, "sortid", sortid, sizeof sortid)) continue;
      if (!CleanupRowIsOld(sortid, limit)) continue;
    }
    if (ReadRowKey(rec, cursor, &e)) out->push_back(e);
  }
  rec->ODBCClose(cursor);
}

// Collects the kind's old rows, when its retention is set and its folder
// configured. Without its folder the kind's files cannot be found: its rows
// stay as they are, so a later run removes them once it is configured.
void CollectOld(HostRecord* rec, const CleanupKind& kind, int days, const char* folder, std::vector<Entry>* out) {
  if (days <= 0 || !folder[0]) return;
  int64_t limit = static_cast<int64_t>(TimeNow()) - static_cast<int64_t>(days) * 86400;
  // Nothing is older than 1970.
  if (limit <= 0) return;
  CollectRows(rec, kind, limit, out);
}

// Marks the entries' rows as deleted, all in one transaction (where the
// database has them): a few statements and one commit instead of one of
// each per row, and no other writer in between. Every row's mark counts as
// issued. An entry's files may go only once its mark is committed: the
// entries of a refused statement keep theirs (their rows are due again on a
// later day). What was marked is committed even then, never rolled back:
// the host's connection may carry other calls' statements too.
void MarkRows(HostRecord* rec, std::vector<Entry>* entries, Counters* c) {
  if (entries->empty()) return;
  bool transaction = rec->ODBCExec(rec, "BEGIN TRANSACTION") != 0;
  bool all = true;
  for (const char* update : {kUpdateLogfile, kUpdateFaxsend}) {
    std::string stmt;
    std::vector<Entry*> batch;
    for (size_t i = 0; i <= entries->size(); ++i) {
      if (!batch.empty() && (i == entries->size() || batch.size() == kBatch)) {
        bool ok = rec->ODBCExec(rec, stmt.c_str()) != 0;
        for (Entry* e : batch) e->marked = ok;
        all = all && ok;
        stmt.clear();
        batch.clear();
      }
      if (i == entries->size()) break;
      Entry& e = (*entries)[i];
      if (e.kind->update != update) continue;
      stmt += batch.empty() ? update : " OR ";
      stmt += "(record = " + Literal(e.record) + " AND COALESCE(userid, '') = " + Literal(e.userid) + ")";
      batch.push_back(&e);
      ++c->entries;
    }
  }
  if (transaction && !rec->ODBCExec(rec, "COMMIT")) {
    // A commit that failed leaves the transaction open: it is ended, and
    // nothing counts as marked.
    rec->ODBCExec(rec, "ROLLBACK");
    all = false;
    for (Entry& e : *entries) e.marked = false;
  }
  if (!all) LogError("cleanup", nullptr, "rows could not be marked deleted, their files are kept");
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
  int fax_days = DbConfigGetInt(rec, "delInFaxDays");
  int voice_days = DbConfigGetInt(rec, "delInMsgDays");
  int sent_days = DbConfigGetInt(rec, "delOutFaxDays");
  Folders f;
  ReadFolder("spool", "fax.in", f.path[kFaxIn], MAX_PATH);
  ReadPrivateFolder(f.path[kFaxInPrivate], MAX_PATH);
  ReadFolder("tts", "pcm_record", f.path[kVoice], MAX_PATH);
  f.path[kFaxOut][0] = 0;
  if (sent_days > 0) ReadFolder("spool", "fax.out", f.path[kFaxOut], MAX_PATH);

  // The rows that are due, found each through an index; then marked; then
  // their files deleted once no row refers to them any more.
  std::vector<Entry> entries;
  CollectOld(rec, kFaxKind, fax_days, f.path[kFaxIn], &entries);
  CollectOld(rec, kVoiceKind, voice_days, f.path[kVoice], &entries);
  CollectOld(rec, kSentKind, sent_days, f.path[kFaxOut], &entries);
  // A marked row's files lie in either folder: without both configured the
  // rows wait for a later day rather than lose their files for good.
  if (f.path[kFaxIn][0] && f.path[kVoice][0]) CollectRows(rec, kMarkedKind, 0, &entries);

  Counters c;
  MarkRows(rec, &entries, &c);
  // The rows of several owners share a record: its files go once, after all
  // of them were marked, and only when no row refers to them still.
  std::set<std::pair<const CleanupKind*, std::string>> done;
  std::vector<const char*> records[2];
  for (const Entry& e : entries) {
    if (e.marked) records[e.kind->refer == kReferFaxsend].push_back(e.record);
  }
  std::set<std::string> referred[2] = {StillReferred(rec, kReferLogfile, records[0]),
                                       StillReferred(rec, kReferFaxsend, records[1])};
  for (const Entry& e : entries) {
    if (!e.marked || !done.insert({e.kind, CompareKey(e.record)}).second) continue;
    if (!referred[e.kind->refer == kReferFaxsend].count(CompareKey(e.record))) DeleteEntryFiles(f, e, &c);
  }
  LogNote("cleanup", nullptr, "database cleanup: %d entries updated, %d files deleted", c.entries, c.files);
}
