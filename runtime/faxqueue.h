// How a job of the fax send queue (table faxqueue) is held while one attempt
// works on it, shared by the queue pass (jobline) and the fax sending module
// (outdial), which may run in several hosts on one database.
//
// A job is held while its status is in the running class (100 to 199): 105
// from the moment a pass or a request claims it, 103 while it is on the line.
// Every claim and every change of the running status writes the row's
// changed time.
//
// The queue's times (created, changed, nexttry) are UTC, written by the
// modules as 'dd.mm.yyyy hh:mm:ss' and compared with the UTC time of the
// statement's host: hosts in other time zones, and local clocks that change
// with summer time, compare holds and due times on the same scale. A hold lasts kQueueLeaseSeconds from that time: a held row
// whose changed time is older (its host died mid-pass or mid-send) is free
// again, and so is a running row without a changed time. Claims are single
// statements that change the row only while it is free, so of several
// claims at the same moment exactly one gets it.
#pragma once
#include <cstdint>

#include "core/timetext.h"
#include "runtime/hostrec.h"

// repeat_count bit of a job that is finished for good.
constexpr uint32_t kFinalJobBit = 0x10000000u;

// How long a hold lasts after the row's last change: longer than any live
// attempt (loading the document, the whole transmission, journal and mails),
// also for the last job of a pass that the host runs after the others.
constexpr int kQueueLeaseSeconds = 4 * 60 * 60;

// Statements take the status texts below with the lease's cut-off time, the
// UTC time kQueueLeaseSeconds ago as 'dd.mm.yyyy hh:mm:ss', for their %s.
//
// The row is free: not running, or held under a lease that has run out.
#define VAUN_QUEUE_ROW_FREE "([status]<100 OR [status]>=200 OR [changed] IS NULL OR [changed]<'%s')"

// The cut-off time of the lease (see above) into out (at least 20 bytes).
void QueueLeaseCutoff(char* out, int size);
// A time of the queue: t (0: now) in UTC as 'dd.mm.yyyy hh:mm:ss' into out
// (at least 20 bytes).
void QueueTimeText(TimeValue t, char* out, int size);
// A queue time text ('yyyy-mm-dd hh:mm:ss' or 'dd.mm.yyyy hh:mm:ss', UTC) as
// seconds since 1970; 0 for NULL, empty or unreadable texts.
TimeValue QueueTimeFromText(const char* text);

// Claims the job of the row with this guid for one attempt: status 105 and
// changed now, only while the row is free and not final, and with due_only
// also only while it is due (no next try, or one in the past). 1 when this
// call got the job, 0 when another holds it, it is final or not due, or the
// statement failed.
int QueueClaimJob(HostRecord* rec, const char* guid, int due_only);

// Runs a statement that ends in "RETURNING [guid]" and tells whether it
// changed a row (1) or not (0, also when it failed).
int QueueChangedRow(HostRecord* rec, const char* sql);

// --- Outcomes not yet written -------------------------------------------------
//
// Once a fax has gone out (or an attempt has failed), its outcome is known and
// must not be redone: when the database refuses the journal row or the job's
// status at that moment, the outcome is kept as a file
// "/fax.out/outcomes/<job file>.outcome" beside the job's documents, where
// every host that sends the queue's jobs finds it, also after a restart. A
// job with such a file is never sent or given up: every queue pass (and every
// request about the job) first writes kept outcomes, and removes each file
// once the database has taken all of it.

// A row of the sent-fax journal (table faxsend); status 0: sent.
struct FaxSendRow {
  char userid[64];
  uint32_t sortid;
  char datetime[32];
  char client[128];
  char account[256];
  char clip[128];
  char tsid[128];
  char phone_remote[128];
  char record[128];
  int has_record;  // 0: written with an empty record (no outgoing fax folder)
  int status;
};

// Inserts the row. only_if_new: not when the journal holds it already (an
// outcome written again after a failure whose insert may have gone through).
// 1 written (or there already), 0 failed (logged with the statement).
int FaxSendRowInsert(HostRecord* rec, const FaxSendRow* row, int only_if_new);

// The outcome of one attempt on a queued job.
struct QueueOutcome {
  char guid[40];
  char filename[128];     // the job's file base name
  uint32_t repeat_count;  // with kFinalJobBit when the job is over
  int status;
  char next_try[32];  // UTC text; empty: no next try
  int has_row;        // row still to be written into the journal
  FaxSendRow row;
};

// Writes the outcome into the database: the journal row (when has_row), then
// the job's status, count and next try. 1 when all of it was written; a row
// written is cleared from the outcome (has_row 0).
int QueueOutcomeWrite(HostRecord* rec, QueueOutcome* outcome, int only_if_new);
// Writes the outcome; what the database refuses is kept as the job's outcome
// file until a later pass writes it. 1 written, 0 kept or (logged) lost.
int QueueOutcomeSettle(HostRecord* rec, QueueOutcome* outcome);
// 1 when the job of this file base name has an outcome not yet written.
int QueueOutcomePending(const char* filename);
// Writes the kept outcome of the job, unless another pass is writing it right
// now; its file goes once all of it is written. 1 when none is left.
int QueueOutcomeFlush(HostRecord* rec, const char* filename);
// Writes every kept outcome (the start of a queue pass).
void QueueOutcomeFlushAll(HostRecord* rec);
