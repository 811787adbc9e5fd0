// How a job of the fax send queue (table faxqueue) is held while one attempt
// works on it, shared by the queue pass (jobline) and the fax sending module
// (outdial), which may run in several hosts on one database.
//
// A job is held while its status is in the running class (100 to 199): 105
// from the moment a pass or a request claims it, 103 while it is on the line.
// Every claim and every change of the running status writes the row's
// changed time. A hold lasts kQueueLeaseSeconds from that time: a held row
// whose changed time is older (its host died mid-pass or mid-send) is free
// again, and so is a running row without a changed time. Claims are single
// statements that change the row only while it is free, so of several
// claims at the same moment exactly one gets it.
#pragma once
#include <cstdint>

#include "runtime/hostrec.h"

// repeat_count bit of a job that is finished for good.
constexpr uint32_t kFinalJobBit = 0x10000000u;

// How long a hold lasts after the row's last change: longer than any live
// attempt (loading the document, the whole transmission, journal and mails),
// also for the last job of a pass that the host runs after the others.
constexpr int kQueueLeaseSeconds = 4 * 60 * 60;

// Statements take the status texts below with the lease's cut-off time, the
// local time kQueueLeaseSeconds ago as 'dd.mm.yyyy hh:mm:ss', for their %s.
//
// The row is free: not running, or held under a lease that has run out.
#define VAUN_QUEUE_ROW_FREE "([status]<100 OR [status]>=200 OR [changed] IS NULL OR [changed]<'%s')"

// The cut-off time of the lease (see above) into out (at least 20 bytes).
void QueueLeaseCutoff(char* out, int size);

// Claims the job of the row with this guid for one attempt: status 105 and
// changed now, only while the row is free and not final, and with due_only
// also only while it is due (no next try, or one in the past). 1 when this
// call got the job, 0 when another holds it, it is final or not due, or the
// statement failed.
int QueueClaimJob(HostRecord* rec, const char* guid, int due_only);

// Runs a statement that ends in "RETURNING [guid]" and tells whether it
// changed a row (1) or not (0, also when it failed).
int QueueChangedRow(HostRecord* rec, const char* sql);
