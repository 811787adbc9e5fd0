// Fax queue jobs: storing a job in table faxqueue with its document converted
// into the outgoing fax folder, answering its state, giving it up, and one
// send attempt with the count of tries and the time of the next one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "dialog/outdial/outdial.h"
#include "imaging/fax.h"
#include "runtime/dbconfig.h"
#include "runtime/faxqueue.h"
#include "runtime/kwexstatus.h"
#include "runtime/sqlutil.h"

namespace {

constexpr char kSelectJob[] = "SELECT * FROM faxqueue WHERE [guid]='%s'";
constexpr char kInsertJob[] =
    "INSERT INTO faxqueue ([guid],[status],[options],[size],[numpages],[filename],[source],[clip],[sourcename],"
    "[target],[targetname],[auth_type],[userid],[account],[email],[clientip],[clientid],[useragent],[tsid],[created],"
    "[repeat_count],[repeat_max],[repeat_timeout]) VALUES('%s',%u,%u,%u,%u,'%s','%s','%s','%s','%s','%s','%d','%s',"
    "'%s','%s','%s','%s','%s','%s','%s',0,%d,%d)";
constexpr char kUpdateStatus[] = "UPDATE faxqueue SET [repeat_count]=%u, [status]=%u, [changed]='%s' WHERE [guid]='%s'";
// The attempt of a handed-over queue job takes the hold of the pass that
// claimed the row, only while that claim stands: still 105 and the count the
// pass read (a giving up or another attempt changes it).
constexpr char kTakeOver[] =
    "UPDATE faxqueue SET [status]=105, [changed]='%s' WHERE [guid]='%s' AND [status]=105 AND [repeat_count]=%u "
    "RETURNING [guid]";
// On the line: only while the attempt still holds the row (a giving up
// meanwhile has made it final).
constexpr char kOnLine[] =
    "UPDATE faxqueue SET [repeat_count]=%u, [status]=103, [changed]='%s' WHERE [guid]='%s' AND [status]=105 AND "
    "[repeat_count]=%u RETURNING [guid]";
// Giving up: final at once, unless the fax is on the line right now.
constexpr char kGiveUpRow[] =
    "UPDATE faxqueue SET [repeat_count]=%u, [status]=201, [changed]='%s', [nexttry]=NULL WHERE [guid]='%s' AND "
    "[repeat_count]=%u AND NOT ([status]=103 AND [changed] IS NOT NULL AND [changed]>='%s') RETURNING [guid]";
constexpr char kJsonType[] = "application/json";
// Statements of the queue hold every field at its longest with each quote
// doubled.
constexpr int kStatementSize = 8192;

// The document an attempt loaded into a packet, released at the end of Start.
thread_local uint8_t* loaded_document = nullptr;

int QueryJob(HostRecord* rec, const char* guid) {
  char sql[kStatementSize];
  if (!SqlFormat(sql, sizeof sql, kSelectJob, guid)) return -1;
  return rec->ODBCQuery(rec, sql);
}

// 1 when the current row was stored by the account; else logs and gives 0.
int OwnsJob(HostRecord* rec, int cursor, const AccountRecord* account, const char* guid) {
  const char* owner = rec->ODBCGetString(cursor, "userid");
  if (owner && DbEqualsNoCase(owner, account->userid)) return 1;
  LogError(rec->dialog_name, guid, "job belongs to another user");
  return 0;
}

void SetLoadedDocument(RequestPacket* p, uint8_t* doc, uint32_t size) {
  free(loaded_document);
  loaded_document = doc;
  p->data = doc;
  p->content_size = doc ? static_cast<int32_t>(size) : 0;
}

// Puts the state of the current row into the packet's response fields.
void AnswerState(HostRecord* rec, int cursor, RequestPacket* p) {
  int count = rec->ODBCGetInt(cursor, "repeat_count");
  int max = rec->ODBCGetInt(cursor, "repeat_max");
  uint32_t changed = static_cast<uint32_t>(QueueTimeFromText(rec->ODBCGetString(cursor, "changed")));
  if (!changed) changed = static_cast<uint32_t>(QueueTimeFromText(rec->ODBCGetString(cursor, "created")));
  unsigned status = static_cast<unsigned>(rec->ODBCGetInt(cursor, "status"));
  if (!status) status = 210;
  char json[160];
  snprintf(json, sizeof json, "{\"RepeatCount\": %d, \"RepeatMax\": %d, \"DateChanged\": %u, \"Status\": %u}", count,
           max, changed, status);
  p->response_data = rec->HostStrDup(json);
  p->response_size = static_cast<int32_t>(strlen(json)) + 1;
  p->response_type = kJsonType;
}

// Removes the files a conversion wrote beside the base path.
void RemoveConverted(const char* path, int written) {
  const struct {
    int bit;
    const char* ext;
  } files[] = {{kConvertPdf, ".pdf"}, {kConvertTiff, ".tif"}, {kConvertPng, ".png"}};
  for (const auto& f : files) {
    if (!(written & f.bit)) continue;
    char file[260];
    StrLCopy(file, path, sizeof file);
    ReplaceExtension(file, sizeof file, f.ext);
    DeleteFileA(file);
  }
}

// Stores a new job: the document as files in the outgoing fax folder, then
// the row, waiting (status 0) whatever status the request carried. 210
// stored, 400 or 500 refused; a refused job leaves no files behind.
int StoreJob(HostRecord* rec, RequestPacket* p, const AccountRecord* account) {
  char filename[128];
  GuidCreateText(filename, sizeof filename);
  char virt[300];
  snprintf(virt, sizeof virt, "/fax.out/%s.pdf", filename);
  char path[260];
  if (!MapVirtualPath(path, sizeof path, virt)) {
    // Without the folder the job's document has no place that a later
    // attempt could find again.
    LogError(rec->dialog_name, p->target_id, "fax job not inserted into the output queue");
    return 500;
  }
  int pages = 0;
  int written = rec->ConvertData(p->data, p->content_size, path, kConvertPdf | kConvertTiff | kConvertPng, &pages);
  if (!(written & kConvertPdf)) LogWarning(rec->dialog_name, nullptr, "can't convert data to PDF file");
  if (!(written & kConvertPng)) LogWarning(rec->dialog_name, nullptr, "can't convert data to PNG file");
  if (!(written & kConvertTiff)) {
    LogError(rec->dialog_name, nullptr, "can't convert data to TIFF file");
    RemoveConverted(path, written);
    return 400;
  }

  char client_ip[64];
  PacketClientAddress(p, client_ip, sizeof client_ip);
  char now[32];
  QueueTimeText(0, now, sizeof now);
  char sql[kStatementSize];
  if (!SqlFormat(sql, sizeof sql, kInsertJob, p->guid, 0u, p->options, static_cast<unsigned>(p->content_size),
                 static_cast<unsigned>(pages), filename, p->source_id, p->clip, p->source_name, p->target_id,
                 p->target_name, p->authType, account->userid, account->account, p->email, client_ip, p->client_id,
                 p->client, p->tsid, now, p->RepeatMax, p->RepeatAfter) ||
      !rec->ODBCExec(rec, sql)) {
    LogError(rec->dialog_name, p->target_id, "fax job not inserted into the output queue");
    RemoveConverted(path, written);
    return 500;
  }
  if (p->target_name[0]) {
    LogNote(rec->dialog_name, nullptr, "fax to %s (%s) queued for sending", p->target_name, p->target_id);
  } else {
    LogNote(rec->dialog_name, nullptr, "fax to %s queued for sending", p->target_id);
  }
  return 210;
}

// The state answer of the job named by the packet's guid: 211 with the JSON
// text in the packet, 500 when the row cannot be read.
int AnswerJobState(HostRecord* rec, RequestPacket* p) {
  int cursor = QueryJob(rec, p->guid);
  if (cursor == -1) return 500;
  int found = rec->ODBCFetch(cursor);
  if (found) AnswerState(rec, cursor, p);
  rec->ODBCClose(cursor);
  return found ? 211 : 500;
}

// Gives the job up: the row becomes final with 201 at once, unless the fax
// is on the line right now (then the answer is the state as it is); the
// failure is journaled and mailed as the last one.
int GiveUp(HostRecord* rec, RequestPacket* p, const AccountRecord* account, const char* filename, const char* tif) {
  uint32_t count = static_cast<uint32_t>(p->RepeatCount);
  char now[32], cutoff[32];
  QueueTimeText(0, now, sizeof now);
  QueueLeaseCutoff(cutoff, sizeof cutoff);
  char sql[kStatementSize];
  SqlFormat(sql, sizeof sql, kGiveUpRow, count | kFinalJobBit, now, p->guid, count, cutoff);
  if (!QueueChangedRow(rec, sql)) {
    LogNote(rec->dialog_name, p->guid, "job is being sent, not given up");
    return AnswerJobState(rec, p);
  }
  p->RepeatCount = static_cast<int32_t>(count | kFinalJobBit);
  p->options |= kOptLastAttempt;
  uint32_t size = 0;
  uint8_t* doc = TIFFToSFF(tif, &size, nullptr);
  if (!doc) LogError(rec->dialog_name, nullptr, "TIFF input data cannot be read");
  SetLoadedDocument(p, doc, size);
  MailFaxFailure(rec, account, 201, filename);
  return 201;
}

}  // namespace

void ReleaseLoadedDocument(RequestPacket* const* packets, int count) {
  if (!loaded_document) return;
  for (int i = 0; i < count; ++i) {
    RequestPacket* p = packets[i];
    if (p && p->data == loaded_document) {
      p->data = nullptr;
      p->content_size = 0;
    }
  }
  free(loaded_document);
  loaded_document = nullptr;
}

int UpdateQueueStatus(HostRecord* rec, RequestPacket* packet, int status, int final) {
  if (final) packet->RepeatCount = static_cast<int32_t>(static_cast<uint32_t>(packet->RepeatCount) | kFinalJobBit);
  char now[32];
  QueueTimeText(0, now, sizeof now);
  char sql[kStatementSize];
  if (!SqlFormat(sql, sizeof sql, kUpdateStatus, static_cast<uint32_t>(packet->RepeatCount),
                 static_cast<unsigned>(status), now, packet->guid)) {
    return 0;
  }
  if (rec->ODBCExec(rec, sql)) return 1;
  LogError(rec->dialog_name, nullptr, "database statement failed: %s", sql);
  return 0;
}

void FinishRefusedJob(HostRecord* rec, const RequestPacket* packet, int status) {
  QueueOutcome outcome;
  memset(&outcome, 0, sizeof outcome);
  StrLCopy(outcome.guid, packet->guid, sizeof outcome.guid);
  outcome.repeat_count = static_cast<uint32_t>(packet->RepeatCount) | kFinalJobBit;
  outcome.status = status;
  QueueOutcomeWrite(rec, &outcome, 0);
}

int SendQueuedJob(HostRecord* rec, RequestPacket* packet, const AccountRecord* account) {
  // What the queue pass read of the row when it handed the job over.
  uint32_t handed_count = static_cast<uint32_t>(packet->RepeatCount);
  int cursor = QueryJob(rec, packet->guid);
  if (cursor == -1) return 500;
  if (!rec->ODBCFetch(cursor)) {
    LogError(rec->dialog_name, nullptr, "job GUID not found in database");
    rec->ODBCClose(cursor);
    return 500;
  }
  if (!OwnsJob(rec, cursor, account, packet->guid)) {
    rec->ODBCClose(cursor);
    return 403;
  }
  // The row is the job: its count and limits hold, not what a request says.
  packet->RepeatCount = rec->ODBCGetInt(cursor, "repeat_count");
  packet->RepeatMax = rec->ODBCGetInt(cursor, "repeat_max");
  packet->RepeatAfter = rec->ODBCGetInt(cursor, "repeat_timeout");
  char filename[260];
  const char* text = rec->ODBCGetString(cursor, "filename");
  StrLCopy(filename, text ? text : "", sizeof filename);
  if (!packet->target_id[0]) {
    text = rec->ODBCGetString(cursor, "target");
    StrLCopy(packet->target_id, text ? text : "", sizeof packet->target_id);
  }
  rec->ODBCClose(cursor);

  // An attempt whose outcome the database has not taken yet is over: that
  // outcome is written first, and the job is neither sent again nor given up.
  if (QueueOutcomePending(filename) && !QueueOutcomeFlush(rec, filename)) {
    LogNote(rec->dialog_name, packet->guid, "job has an outcome not yet written, not sent");
    return AnswerJobState(rec, packet);
  }

  int give_up = (rec->request->options & kOptGiveUp) != 0;
  uint32_t count = static_cast<uint32_t>(packet->RepeatCount);
  if (count & kFinalJobBit) {
    // A job that is over stays as it is: giving it up again changes nothing,
    // and it is never sent again.
    if (give_up) return 201;
    LogNote(rec->dialog_name, packet->guid, "job is finished, not sent again");
    return AnswerJobState(rec, packet);
  }

  char tif[260];
  if (!MapFaxOutFile(filename, ".tif", tif, sizeof tif)) return 611;
  if (give_up) return GiveUp(rec, packet, account, filename, tif);

  // An attempt needs the job's hold: the one its queue pass claimed for a
  // handed-over job, else a claim of its own. A job that another pass or
  // host holds is not sent twice.
  char sql[kStatementSize];
  char now[32];
  QueueTimeText(0, now, sizeof now);
  int held;
  if (rec->host_flags & kHostFlagQueueJob) {
    SqlFormat(sql, sizeof sql, kTakeOver, now, packet->guid, handed_count);
    held = QueueChangedRow(rec, sql);
  } else {
    held = QueueClaimJob(rec, packet->guid, 0);
  }
  if (!held) {
    LogNote(rec->dialog_name, packet->guid, "job is held by another attempt, not sent");
    return AnswerJobState(rec, packet);
  }

  // An attempt. Negative limits count as 0.
  int wait_minutes = packet->RepeatAfter > 0 ? packet->RepeatAfter : 0;
  uint32_t repeat_max = packet->RepeatMax > 0 ? static_cast<uint32_t>(packet->RepeatMax) : 0;
  packet->RepeatCount += 1;

  uint32_t size = 0;
  uint8_t* doc = TIFFToSFFWithHeadline(tif, &size, nullptr, packet->source_name, packet->tsid);
  if (!doc) {
    LogError(rec->dialog_name, nullptr, "TIFF input data cannot be read");
    return 500;
  }
  SetLoadedDocument(packet, doc, size);
  QueueTimeText(0, now, sizeof now);
  SqlFormat(sql, sizeof sql, kOnLine, static_cast<uint32_t>(packet->RepeatCount), now, packet->guid, count);
  if (!QueueChangedRow(rec, sql)) {
    packet->RepeatCount -= 1;
    LogNote(rec->dialog_name, packet->guid, "job was given up meanwhile, not sent");
    return AnswerJobState(rec, packet);
  }

  char target[128];
  StrLCopy(target, packet->target_id, sizeof target);
  int sent = SendOnLine(rec, target, &packet);
  LogSendOutcome(rec, sent, target);
  int result;
  JournalRowResult journal;
  memset(&journal, 0, sizeof journal);
  if (sent) {
    result = 200;
    JournalSentFax(rec, account, filename, &journal);
    packet->RepeatCount = static_cast<int32_t>(static_cast<uint32_t>(packet->RepeatCount) | kFinalJobBit);
  } else {
    result = MapFaxError(rec->line_result);
    if (KwexIsNoLineStatus(result)) {
      // No line was had: the attempt does not count and the job is due again.
      packet->RepeatCount -= 1;
      wait_minutes = 0;
    }
    if (KwexIsRetryStatus(result) && static_cast<uint32_t>(packet->RepeatCount) < repeat_max) {
      packet->options |= kOptWillRepeat;
    } else {
      packet->RepeatCount = static_cast<int32_t>(static_cast<uint32_t>(packet->RepeatCount) | kFinalJobBit);
      packet->options |= kOptLastAttempt;
    }
    MailFaxFailure(rec, account, result, filename, &journal);
  }

  // The outcome is known now and is never redone: what the database does not
  // take at once is kept until it does.
  QueueOutcome outcome;
  memset(&outcome, 0, sizeof outcome);
  StrLCopy(outcome.guid, packet->guid, sizeof outcome.guid);
  StrLCopy(outcome.filename, filename, sizeof outcome.filename);
  outcome.repeat_count = static_cast<uint32_t>(packet->RepeatCount);
  outcome.status = result;
  if (!(outcome.repeat_count & kFinalJobBit)) {
    int64_t due = static_cast<int64_t>(TimeNow()) + static_cast<int64_t>(wait_minutes) * 60;
    if (due > 0x7FFFFFFF) due = 0x7FFFFFFF;
    QueueTimeText(static_cast<TimeValue>(due), outcome.next_try, sizeof outcome.next_try);
  }
  outcome.has_row = journal.made && !journal.written;
  outcome.row = journal.row;
  QueueOutcomeSettle(rec, &outcome);
  return result;
}

int QueueJobExists(HostRecord* rec, const char* guid) {
  int cursor = QueryJob(rec, guid);
  if (cursor == -1) return 0;
  int found = rec->ODBCFetch(cursor);
  rec->ODBCClose(cursor);
  return found ? 1 : 0;
}

int QueueFaxJob(HostRecord* rec, RequestPacket* packet, const AccountRecord* account) {
  uint32_t options = rec->request->options;
  if (options & kOptByGuid) return SendQueuedJob(rec, packet, account);
  if (options & kOptGiveUp) {
    // The answer is the job's state after the giving up.
    if (SendQueuedJob(rec, packet, account) == 403) return 403;
    packet = rec->request;
  }

  int cursor = QueryJob(rec, packet->guid);
  if (cursor == -1) return 500;
  if (rec->ODBCFetch(cursor)) {
    int owner = OwnsJob(rec, cursor, account, packet->guid);
    if (owner) AnswerState(rec, cursor, packet);
    rec->ODBCClose(cursor);
    return owner ? 211 : 403;
  }
  rec->ODBCClose(cursor);
  if (!packet->data) {
    LogError(rec->dialog_name, nullptr, "unknown job GUID");
    return 400;
  }
  if (!packet->target_id[0]) {
    LogError(rec->dialog_name, nullptr, "no target number");
    return 604;
  }
  return StoreJob(rec, packet, account);
}
