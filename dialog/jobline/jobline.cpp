// The fax send queue: one pass per Start over the table faxqueue. Every due
// row becomes a request packet in host memory that the host hands to the fax
// sending module outdial.oxd; outdial writes the row's status, attempts and
// next try. jobline itself never sends; it writes a job's status only as the
// outcome an attempt of outdial kept while the database refused it.
//
// A job is held under a lease while outdial works on it (runtime/faxqueue.h):
// a pass takes a row only while it is free, in one statement, and the reset
// at a host's start touches only rows whose lease has run out. A pass first
// writes the outcomes that attempts kept while the database refused them,
// and never hands on a job whose outcome is still kept.
//
// Setting (table config): faxqueue_maxjobs, the most queue rows one pass takes
// (every row fetched counts, also one that is skipped). Missing, empty, 0 or
// negative: kDefaultMaxJobs.
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/win_time.h"
#include "runtime/dbconfig.h"
#include "runtime/faxqueue.h"
#include "runtime/hostrec.h"
#include "runtime/module.h"
#include "runtime/sqlutil.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxwarteschlange";
constexpr uint32_t kInfoWord = 0x00002810;

constexpr char kMaxJobsLabel[] = "faxqueue_maxjobs";
constexpr int kDefaultMaxJobs = 10;

// The reset of rows left running by a host that is gone: only rows whose
// hold has run out (runtime/faxqueue.h), never one a live host is working on.
constexpr char kResetStatement[] = "UPDATE faxqueue SET [status]=0 WHERE [status]<200 AND " VAUN_QUEUE_ROW_FREE;
// Due jobs: not finished for good, due by their next try, and free (not
// running, or held by a host whose lease ran out).
constexpr char kDueQuery[] =
    "SELECT * FROM faxqueue WHERE [repeat_count]<%u AND ([nexttry] IS NULL OR [nexttry]<'%s') "
    "AND " VAUN_QUEUE_ROW_FREE;
// A claimed job the host could not take over goes back to the queue at once:
// its status as it was before the claim (waiting for a row that was running).
constexpr char kGiveBack[] = "UPDATE faxqueue SET [status]=%u WHERE [guid]='%s' AND [status]=105";

// Copies a text column into a packet field when the column is not NULL.
void CopyColumn(HostRecord* rec, int cursor, const char* column, char* field, int size) {
  const char* text = rec->ODBCGetString(cursor, column);
  if (text) StrLCopy(field, text, size);
}

// Fills the packet from the current queue row, column by column in a fixed
// order. caller gets the row's clientip text; *has_caller tells whether the
// column had a value.
void FillPacket(HostRecord* rec, int cursor, RequestPacket* p, char* caller, int caller_size, bool* has_caller) {
  CopyColumn(rec, cursor, "source", p->source_id, sizeof p->source_id);
  CopyColumn(rec, cursor, "clip", p->clip, sizeof p->clip);
  CopyColumn(rec, cursor, "target", p->target_id, sizeof p->target_id);
  CopyColumn(rec, cursor, "email", p->email, sizeof p->email);
  CopyColumn(rec, cursor, "useragent", p->client, sizeof p->client);
  CopyColumn(rec, cursor, "clientid", p->client_id, sizeof p->client_id);
  const char* clientip = rec->ODBCGetString(cursor, "clientip");
  *has_caller = clientip != nullptr;
  StrLCopy(caller, clientip ? clientip : "", caller_size);
  CopyColumn(rec, cursor, "sourcename", p->source_name, sizeof p->source_name);
  CopyColumn(rec, cursor, "targetname", p->target_name, sizeof p->target_name);
  CopyColumn(rec, cursor, "guid", p->guid, sizeof p->guid);
  p->options = static_cast<uint32_t>(rec->ODBCGetInt(cursor, "options")) & ~kOptJoblineClear;
  p->RepeatAfter = rec->ODBCGetInt(cursor, "repeat_timeout");
  p->RepeatMax = rec->ODBCGetInt(cursor, "repeat_max");
  p->RepeatCount = rec->ODBCGetInt(cursor, "repeat_count");
  CopyColumn(rec, cursor, "tsid", p->tsid, sizeof p->tsid);
  p->authType = rec->ODBCGetInt(cursor, "auth_type");
  if (p->authType == kAuthWindows) {
    // The security id text of a directory login fits in 64 bytes.
    CopyColumn(rec, cursor, "userid", p->iwa_sid, 64);
    const char* account = rec->ODBCGetString(cursor, "account");
    if (account) {
      const char* slash = strchr(account, '/');
      if (slash) {
        int domain_len = static_cast<int>(slash - account);
        int size = static_cast<int>(sizeof p->iwa_domain);
        StrLCopy(p->iwa_domain, account, domain_len + 1 < size ? domain_len + 1 : size);
        StrLCopy(p->iwa_name, slash + 1, sizeof p->iwa_name);
      } else {
        StrLCopy(p->iwa_name, account, sizeof p->iwa_name);
      }
    }
  } else if (p->authType == kAuthUserPass) {
    CopyColumn(rec, cursor, "userid", p->user, sizeof p->user);
  }
}

// Gives a claimed job back whose hand-over failed.
void GiveBack(HostRecord* rec, const char* guid, int status) {
  if (status >= 100 && status < 200) status = 0;
  char sql[1024];
  if (SqlFormat(sql, sizeof sql, kGiveBack, static_cast<unsigned>(status), guid) && !rec->ODBCExec(rec, sql)) {
    LogError(rec->dialog_name, nullptr, "database statement failed: %s", sql);
  }
}

int PassLimit(HostRecord* rec) {
  int n = DbConfigGetInt(rec, kMaxJobsLabel);
  return n > 0 ? n : kDefaultMaxJobs;
}

}  // namespace

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_STARTREQUEST_NONE

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);

  // Outcomes of earlier attempts that the database did not take then are
  // written first: their jobs are over and must not look due.
  QueueOutcomeFlushAll(rec);

  char now[32], cutoff[32];
  QueueTimeText(0, now, sizeof now);
  QueueLeaseCutoff(cutoff, sizeof cutoff);
  char sql[1024];
  // Rows left running by a host that is gone get a new chance.
  if (rec->host_flags & kHostFlagResetQueue) {
    SqlFormat(sql, sizeof sql, kResetStatement, cutoff);
    rec->ODBCExec(rec, sql);
  }
  int max_jobs = PassLimit(rec);

  SqlFormat(sql, sizeof sql, kDueQuery, kFinalJobBit, now, cutoff);
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;

  int count = 0;
  while (rec->ODBCFetch(cursor)) {
    // Every row fetched counts, also one that is skipped or that another
    // pass took meanwhile.
    if (++count > max_jobs) break;

    const char* filename = rec->ODBCGetString(cursor, "filename");
    char virtual_path[260];
    char mapped[260];
    snprintf(virtual_path, sizeof virtual_path, "/fax.out/%s.tif", filename ? filename : "");
    if (!MapVirtualPath(mapped, sizeof mapped, virtual_path)) continue;  // logged there
    // A job whose last outcome is still to be written is over or waits for
    // its next try; its outcome file tells which once it is written.
    if (QueueOutcomePending(filename)) {
      const char* guid = rec->ODBCGetString(cursor, "guid");
      LogNote(rec->dialog_name, guid, "job has an outcome not yet written, not due");
      continue;
    }

    auto* packet = static_cast<RequestPacket*>(rec->HostAlloc(kRequestPacketSize));
    if (!packet) {
      // Without packet memory no job can be handed on; the rows keep their
      // queue state and the next pass takes them.
      LogError(rec->dialog_name, nullptr, "no host memory for a fax job, queue pass ended");
      break;
    }
    const char* guid = rec->ODBCGetString(cursor, "guid");
    if (!QueueClaimJob(rec, guid, 1)) continue;  // another pass has the job
    int status = rec->ODBCGetInt(cursor, "status");
    memset(reinterpret_cast<char*>(packet) + 4, 0, kRequestPacketSize - 4);
    packet->version = kVersionQueue;

    char caller[128];
    bool has_caller = false;
    FillPacket(rec, cursor, packet, caller, sizeof caller, &has_caller);
    // The packet belongs to the host from here on. A host that cannot start
    // the job gives it back to the queue at once.
    if (!rec->StartDialog(has_caller ? caller : "jobline.oxd", "outdial.oxd", packet)) {
      LogError(rec->dialog_name, packet->guid, "fax job not taken by the host, back in the queue");
      GiveBack(rec, packet->guid, status);
    }
  }

  rec->ODBCClose(cursor);
  Sleep(1000);
  return 0;
}
