// HTTP client calls in the WinHTTP form, over libcurl: a session (agent and
// proxy choice), a connection (server and port) and requests on it, all
// synchronous. Texts are wide (UTF-16) as WinHTTP takes them.
//
// A request is sent whole by WinHttpSendRequest and its answer taken up to the
// end of the header lines by WinHttpReceiveResponse; the body is not kept (no
// read call is offered). The same request may be sent again after its answer
// (for example after a 401). Redirects are followed (at most 10, HTTP and
// HTTPS only), as WinHTTP does by default. Waits: 60 s to connect, 30 s
// without data while sending or receiving.
//
// The default proxy setting takes the proxy from the environment (http_proxy,
// https_proxy, no_proxy), the Linux counterpart of the machine's proxy
// configuration; WINHTTP_ACCESS_TYPE_NO_PROXY never uses one.
//
// Handles are checked before use: a closed, foreign or wrong kind of handle
// fails with ERROR_INVALID_HANDLE or ERROR_WINHTTP_INCORRECT_HANDLE_TYPE.
#pragma once
#include "platform/win_types.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef uintptr_t DWORD_PTR;

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0u
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1u
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_FLAG_ASYNC 0x10000000u  // not offered: WinHttpOpen fails

#define INTERNET_DEFAULT_PORT 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr
#define WINHTTP_FLAG_SECURE 0x00800000u
#define WINHTTP_FLAG_ESCAPE_PERCENT 0x00000004u
#define WINHTTP_FLAG_ESCAPE_DISABLE 0x00000040u
#define WINHTTP_FLAG_ESCAPE_DISABLE_QUERY 0x00000080u
#define WINHTTP_FLAG_BYPASS_PROXY_CACHE 0x00000100u

#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH 0u

#define WINHTTP_QUERY_STATUS_CODE 19u
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000u
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

#define ERROR_WINHTTP_TIMEOUT 12002u
#define ERROR_WINHTTP_INTERNAL_ERROR 12004u
#define ERROR_WINHTTP_INVALID_URL 12005u
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006u
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007u
#define ERROR_WINHTTP_OPERATION_CANCELLED 12017u
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018u
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019u
#define ERROR_WINHTTP_CANNOT_CONNECT 12029u
#define ERROR_WINHTTP_CONNECTION_ERROR 12030u
#define ERROR_WINHTTP_RESEND_REQUEST 12032u
#define ERROR_WINHTTP_HEADER_NOT_FOUND 12150u
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152u
#define ERROR_WINHTTP_REDIRECT_FAILED 12156u
#define ERROR_WINHTTP_SECURE_FAILURE 12175u

// A session. flags: 0 (synchronous) only.
PLATFORM_API HINTERNET WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR proxy_name, LPCWSTR proxy_bypass,
                                   DWORD flags);
// A connection to a server: a host name or an IPv4 or IPv6 address (letters,
// digits, '-', '.', '_' and ':' only; anything else fails with
// ERROR_WINHTTP_INVALID_URL). Port 0 is the default port of the scheme.
PLATFORM_API HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved);
// A request: verb (NULL: "GET"), object path with query (NULL: "/"; one
// without a leading '/' gets one), version (NULL: HTTP/1.1). Unless
// WINHTTP_FLAG_ESCAPE_DISABLE is given, blanks, control characters, bytes
// above 0x7F (as UTF-8) and the characters "#<>\^`{|} are percent-escaped.
// accept_types: NULL-terminated list of media types for the Accept header.
PLATFORM_API HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                          LPCWSTR referrer, LPCWSTR* accept_types, DWORD flags);
// Sends the request (headers: lines separated by CR LF, headers_length in
// characters or (DWORD)-1 for a terminated text; a header line holding a
// lone CR or LF fails with ERROR_INVALID_PARAMETER). Fails with the error of
// the connection (name not resolved, cannot connect, timeout, ...).
PLATFORM_API BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                                     DWORD optional_length, DWORD total_length, DWORD_PTR context);
// Takes the answer's status line and header lines. Fails with the error of the
// exchange after the connection was made (connection error, invalid server
// response, too many redirects, timeout), or ERROR_WINHTTP_INCORRECT_HANDLE_STATE
// when the request was not sent.
PLATFORM_API BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
// WINHTTP_QUERY_STATUS_CODE, as a DWORD with WINHTTP_QUERY_FLAG_NUMBER (buffer
// length 4 bytes), else as a wide text; a short buffer fails with
// ERROR_INSUFFICIENT_BUFFER and the length needed. Other queries fail with
// ERROR_WINHTTP_HEADER_NOT_FOUND.
PLATFORM_API BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, LPCWSTR name, LPVOID buffer,
                                      LPDWORD buffer_length, LPDWORD index);
// Closes any handle of these calls; a request in progress on another thread is
// cancelled and the close waits for it to end.
PLATFORM_API BOOL WinHttpCloseHandle(HINTERNET handle);

// The HTTP server API: the layer has none (the system's web programs run
// behind a web server of their own), so HttpInitialize fails with
// ERROR_NOT_SUPPORTED for every version.
struct HTTPAPI_VERSION {
  USHORT HttpApiMajorVersion;
  USHORT HttpApiMinorVersion;
};
#define HTTP_INITIALIZE_SERVER 0x1u
PLATFORM_API ULONG HttpInitialize(HTTPAPI_VERSION version, ULONG flags, void* reserved);
PLATFORM_API ULONG HttpTerminate(ULONG flags, void* reserved);
