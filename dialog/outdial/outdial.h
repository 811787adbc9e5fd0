// What the parts of the fax sending module share: the journal of sent and
// failed faxes with their mails, the fax queue jobs and fax to mail.
#pragma once
#include <cstdint>

#include "runtime/dbrecords.h"
#include "runtime/faxqueue.h"
#include "runtime/hostrec.h"

// --- Journal and failure mail (journal.cpp) -------------------------------

// Result code of a failed send from the fax line's code.
int MapFaxError(int line_code);
// The faxsend row of a journal entry and whether the database took it, for
// a queued job whose outcome must not get lost.
struct JournalRowResult {
  int made;     // a row was due
  int written;  // and the insert went through
  FaxSendRow row;
};
// Journals a sent fax: files in "/fax.out/" with the transmission report, a
// faxsend row, the job notification and the mail the options ask for.
// base_name NULL: a name made of the time and the target number. result (may
// be NULL) gets the row.
void JournalSentFax(HostRecord* rec, const AccountRecord* account, const char* base_name,
                    JournalRowResult* result = nullptr);
// Journals a fax that finally failed (files, faxsend row with the result,
// job notification).
void JournalFailedFax(HostRecord* rec, const AccountRecord* account, int result, const char* base_name,
                      JournalRowResult* row_result = nullptr);
// After a failed attempt: journals it when it is final (option 0x10) and mails
// the notice that the fax was not sent when the options ask for it.
void MailFaxFailure(HostRecord* rec, const AccountRecord* account, int result, const char* base_name,
                    JournalRowResult* row_result = nullptr);

// The real path of "/fax.out/<base><ext>"; 0 when the folder is not
// configured or the name would leave the folder (logged).
int MapFaxOutFile(const char* base, const char* ext, char* out, int size);
// Runs a statement; a failure is logged with the statement.
void ExecLogged(HostRecord* rec, const char* sql);

// The client's address of a packet as text: the IPv4 address when there is
// one, else from version 32 on the network address; else empty.
void PacketClientAddress(const RequestPacket* p, char* out, int size);

// --- Temporary files (tempfiles.cpp) ---------------------------------------

// A new folder of our own under the temporary folder, created exclusively
// (no one else's file can stand in it); out ends in '/'. 1 when made.
int TempFolderCreate(char* out, int size);
// Deletes every file in the folder, then the folder itself.
void TempFolderRemove(const char* folder);

// --- Queue jobs (queue.cpp) -------------------------------------------------

// The whole queue mode of a request: store, state, give up or send a job.
int QueueFaxJob(HostRecord* rec, RequestPacket* packet, const AccountRecord* account);
// 1 when the queue holds a job with this guid.
int QueueJobExists(HostRecord* rec, const char* guid);
// One attempt on a stored job, or its giving up. A job that is final, or
// that another pass, host or request holds, is not sent: the answer is its
// state (211).
int SendQueuedJob(HostRecord* rec, RequestPacket* packet, const AccountRecord* account);
// Writes the status (and the final bit in the packet's RepeatCount when
// final is non-zero) into the job's row. 1 written, 0 failed.
int UpdateQueueStatus(HostRecord* rec, RequestPacket* packet, int status, int final);
// Frees the document that a queue attempt loaded, and takes it out of each of
// the packets that still hold it.
void ReleaseLoadedDocument(RequestPacket* const* packets, int count);
// Marks the job of a queue request that was refused (login, permission) as
// final with that status, so that it is not handed over again.
void FinishRefusedJob(HostRecord* rec, const RequestPacket* packet, int status);

// --- Sending (outdial.cpp) --------------------------------------------------

// 1 when the target number is a test target ("test", "00000", any case):
// the simulated line stands in for the real one.
int IsTestTarget(const char* number);
// The simulated fax line: 1 sent, 0 failed (line_result set).
int SimulateFaxSend(HostRecord* rec, const char* number, RequestPacket* packet);
// One send through the host's line, or the simulated line for a test target.
// When the host exchanged the packet during the send, the record's request and
// *packet point at the module's private copy of it afterwards.
int SendOnLine(HostRecord* rec, const char* number, RequestPacket** packet);
// Logs the outcome of a send ("fax send OK", "fax send failed: %04x").
void LogSendOutcome(HostRecord* rec, int sent, const char* number);

// --- Fax to mail (fax2mail.cpp) ----------------------------------------------

// Mails the document, as a TIFF with a headline, to "<target>@<f2mDomain>".
// 1 when the mail was handed to the host.
int Fax2MailSend(HostRecord* rec, const AccountRecord* account, const char* target, const RequestPacket* packet);
