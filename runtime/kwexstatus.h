// The result codes of the request protocol between the host and the modules,
// with their German and English texts, the retry classes of a fax job and the
// service names.
//
// Result codes: 1xx running, 2xx done or accepted, 4xx request errors, 5xx
// server errors, 6xx line errors.
#pragma once

// Result codes, each once by name; their texts are in kwexstatus.cpp.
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
