// The vocabulary of the request protocol between the host and the modules:
// result codes with their German and English texts, the retry classes of a
// fax job, service names, the quote sanitizing of request texts, the plain
// kwex log and the process-wide job number counter.
//
// Result codes: 1xx running, 2xx done or accepted, 4xx request errors, 5xx
// server errors, 6xx line errors.
#pragma once

#include "runtime/hostrec.h"

// Result codes, each once by name; their texts are in kwex_util.cpp.
enum KwexStatus : int {
  kStatusContinue = 100,
  kStatusDialing = 101,
  kStatusAnswered = 102,
  kStatusTransmitting = 103,
  kStatusReceiving = 104,
  kStatusProceeding = 105,
  kStatusPreparing = 106,
  kStatusCalling = 107,
  kStatusConnecting = 108,
  kStatusSending = 120,
  kStatusOk = 200,
  kStatusUserAbort = 201,
  kStatusInactive = 202,
  kStatusJobQueued = 210,
  kStatusJobInfo = 211,
  kStatusJobCancelled = 212,
  kStatusHandedOn = 220,
  kStatusNotModified = 304,
  kStatusBadRequest = 400,
  kStatusAuthRequired = 401,
  kStatusForbidden = 403,
  kStatusNotFound = 404,
  kStatusMethodNotAllowed = 405,
  kStatusNotAcceptable = 406,
  kStatusTimeout = 408,
  kStatusServerError = 500,
  kStatusNotImplemented = 501,
  kStatusServiceUnavailable = 503,
  kStatusVersionNotSupported = 505,
  kStatusCallError = 600,
  kStatusNoLine = 601,
  kStatusBusy = 602,
  kStatusNoAnswer = 603,
  kStatusBadAddress = 604,
  kStatusNoDialtone = 605,
  kStatusDisconnected = 606,
  kStatusNotCompatible = 607,
  kStatusNotConnected = 608,
  kStatusServerConnection = 609,
  kStatusNoCallbackNumber = 610,
  kStatusBadInput = 611,
  kStatusAbortedInTransfer = 612,
  kStatusHandOverFailed = 613,
};

// Line codes: what the host reports in the record's line_result (after a call
// or fax) and connect_cause (after ConnectCall). 0x34xx carries the network's
// clearing cause: 0x3480 plus the cause value, or 0x3400 plus the value when
// the line leaves out the 0x80 flag; both forms are named where a module tells
// them apart. Which status, note or prompt a code leads to is each module's
// own decision (the switches in linehook, ringpost, inpage, outdial's journal
// and the reason sentences of the notification mail).
enum KwexLineCode : int {
  kLineClearedNoCause = 0x3400,              // cleared, no cause given (unflagged)
  kLineNormalClearingUnflagged = 0x3410,     // cleared normally (unflagged)
  kLineBusyUnflagged = 0x3411,               // busy (unflagged)
  kLineNormalUnspecifiedUnflagged = 0x341F,  // cleared, reason unspecified (unflagged)
  kLineIncompatibleUnflagged = 0x3458,       // incompatible destination (unflagged)
  kLineNoCause = 0x3480,                     // cleared, no cause given
  kLineUnknownNumber = 0x3481,               // the number is not allocated
  kLineNoRoute = 0x3483,                     // no route to the destination
  kLineNormalClearing = 0x3490,              // cleared normally (also: nobody answered)
  kLineBusy = 0x3491,                        // busy
  kLineNoUserResponding = 0x3492,            // no terminal answered at the line
  kLineNoAnswer = 0x3493,                    // alerted, but nobody answered
  kLineOutOfOrder = 0x349B,                  // the destination is out of order
  kLineBadNumberFormat = 0x349C,             // the number is malformed
  kLineNormalUnspecified = 0x349F,           // cleared, reason unspecified (hung up)
  kLineNoCircuit = 0x34A2,                   // no circuit or channel free
  kLineChannelUnavailable = 0x34AC,          // the requested channel is not available
  kLineLinkBroken = 0x3301,                  // the line broke off or lost its channel
  kLineFaxRemoteAbort = 0x3314,              // the remote side ended the fax transfer
  kLineFaxRemoteError = 0x3315,              // the fax transfer ended on a remote procedure error
};

// Constant texts (Latin-1) of a result code; "Unbekannt" / "Unknown" for a
// code without a text of its own.
const char* KwexStatusTextDe(int code);
const char* KwexStatusTextEn(int code);
// Constant name of a service code ("" for 0, "Unbekannt" for unknown codes).
const char* KwexServiceName(int code);
// 1 for the results after which a fax job may be tried again (503, 600-603,
// 606, 609).
int KwexIsRetryStatus(int code);
// 1 for the results of an attempt that never got a line (601, 503): the
// attempt does not count.
int KwexIsNoLineStatus(int code);
// Replaces every ' by ` in place.
void KwexSanitizeText(char* text);
// Sanitizes the packet's texts (all but clip), each within its field.
void KwexSanitizeRequest(RequestPacket* packet);
// Appends "[dd.mm.yyyy hh:mm:ss] message\n" to kwex.log in the log folder.
// The message is cut at 1022 characters.
void KwexLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The next job number: 0x10000 ... 0x1FFFF, then 0x10000 again. Safe to call
// from several threads at once; no two callers get the same number within a
// round of 0x10000 numbers.
int KwexNextJobNumber(void);
