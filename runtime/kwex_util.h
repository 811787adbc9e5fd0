// The vocabulary of the request protocol between the host and the modules:
// result codes with their German and English texts, the retry classes of a
// fax job, service names, the quote sanitizing of request texts, the plain
// kwex log and the process-wide job number counter.
//
// Result codes: 1xx running, 2xx done or accepted, 4xx request errors, 5xx
// server errors, 6xx line errors.
#pragma once

#include "runtime/hostrec.h"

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
