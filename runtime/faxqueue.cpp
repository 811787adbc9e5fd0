// The hold of a fax queue job: lease cut-off and the claim of a row.
#include "runtime/faxqueue.h"

#include "core/timetext.h"
#include "runtime/sqlutil.h"

namespace {

#define VAUN_QUEUE_CLAIM \
  "UPDATE faxqueue SET [status]=105, [changed]=NOW() WHERE [guid]='%s' AND [repeat_count]<%u AND " VAUN_QUEUE_ROW_FREE
constexpr char kClaim[] = VAUN_QUEUE_CLAIM " RETURNING [guid]";
constexpr char kClaimDue[] = VAUN_QUEUE_CLAIM " AND ([nexttry] IS NULL OR [nexttry]<NOW()) RETURNING [guid]";

}  // namespace

void QueueLeaseCutoff(char* out, int size) {
  TimeTextStamp(static_cast<TimeValue>(static_cast<int64_t>(TimeNow()) - kQueueLeaseSeconds), out, size);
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
  char cutoff[32];
  QueueLeaseCutoff(cutoff, sizeof cutoff);
  char sql[1024];
  SqlFormat(sql, sizeof sql, due_only ? kClaimDue : kClaim, guid ? guid : "", kFinalJobBit, cutoff);
  return QueueChangedRow(rec, sql);
}
