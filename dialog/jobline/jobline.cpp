// The fax send queue: one pass per Start over the table faxqueue. Every due
// row becomes a request packet in host memory that the host hands to the fax
// sending module outdial.oxd; outdial writes the row's status, attempts and
// next try. jobline itself never sends and never writes a job's status.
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
#include "runtime/hostrec.h"
#include "runtime/module.h"
#include "runtime/sqlutil.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxwarteschlange";
constexpr uint32_t kInfoWord = 0x00002810;

constexpr char kMaxJobsLabel[] = "faxqueue_maxjobs";
constexpr int kDefaultMaxJobs = 10;
// repeat_count bit of a job that is finished for good.
constexpr unsigned kFinalJobBit = 0x10000000u;

constexpr char kResetStatement[] = "UPDATE faxqueue SET [status]=0 WHERE [status]<200";
constexpr char kDueQuery[] =
    "SELECT * FROM faxqueue WHERE [repeat_count]<%u AND ([nexttry] IS NULL OR [nexttry]<NOW()) "
    "AND ([status]<100 OR [status]>=200)";
// Takes a selected job for this pass: the row goes into the running class
// only while it is still due and not running, in one statement, so of several
// passes that selected it at the same time (hosts on one database) exactly
// one gets the row back and hands the job on.
constexpr char kClaimStatement[] =
    "UPDATE faxqueue SET [status]=105 WHERE [guid]='%s' AND [repeat_count]<%u AND ([nexttry] IS NULL OR "
    "[nexttry]<NOW()) AND ([status]<100 OR [status]>=200) RETURNING [guid]";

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

// 1 when this pass took the current row's job (kClaimStatement).
int ClaimJob(HostRecord* rec, int cursor) {
  const char* guid = rec->ODBCGetString(cursor, "guid");
  char sql[1024];
  if (!SqlFormat(sql, sizeof sql, kClaimStatement, guid ? guid : "", kFinalJobBit)) return 0;
  int claim = rec->ODBCQuery(rec, sql);
  if (claim == -1) return 0;
  int taken = rec->ODBCFetch(claim) ? 1 : 0;
  rec->ODBCClose(claim);
  return taken;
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

  // Rows left in the running class by an earlier host run get a new chance.
  if (rec->host_flags & kHostFlagResetQueue) rec->ODBCExec(rec, kResetStatement);
  int max_jobs = PassLimit(rec);

  char sql[260];
  snprintf(sql, sizeof sql, kDueQuery, kFinalJobBit);
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;

  int count = 0;
  while (rec->ODBCFetch(cursor)) {
    if (++count > max_jobs) break;

    const char* filename = rec->ODBCGetString(cursor, "filename");
    char virtual_path[260];
    char mapped[260];
    snprintf(virtual_path, sizeof virtual_path, "/fax.out/%s.tif", filename ? filename : "");
    if (!MapVirtualPath(mapped, sizeof mapped, virtual_path)) continue;  // logged there

    auto* packet = static_cast<RequestPacket*>(rec->HostAlloc(kRequestPacketSize));
    if (!packet) {
      // Without packet memory no job can be handed on; the rows keep their
      // queue state and the next pass takes them.
      LogWrite("%s: error: no host memory for a fax job, queue pass ended", rec->dialog_name);
      break;
    }
    if (!ClaimJob(rec, cursor)) {
      --count;  // another pass has the job: it is not one of this pass's
      continue;
    }
    memset(reinterpret_cast<char*>(packet) + 4, 0, kRequestPacketSize - 4);
    packet->version = kVersionQueue;

    char caller[128];
    bool has_caller = false;
    FillPacket(rec, cursor, packet, caller, sizeof caller, &has_caller);
    // The packet belongs to the host from here on.
    rec->StartDialog(has_caller ? caller : "jobline.oxd", "outdial.oxd", packet);
  }

  rec->ODBCClose(cursor);
  Sleep(1000);
  return 0;
}
