// The fax service client: FaxConnectFaxServerA and friends over the local fax
// service of this system.
//
// The local fax service renders a document into fax pages and delivers them
// as a fax TIFF (Group 4, 1728 pixels wide, 200 x 200 dots per inch, A4) at
// the path that the job names as its recipient number. A job runs in a
// process of its own, the renderer program "faxrender" beside the running
// program (VAUN_FAX_RENDERER names another), so FaxSendDocumentA returns as
// soon as the job is accepted and the TIFF appears later. The renderer writes
// beside the recipient path under a temporary name and renames the file into
// place only when it is complete; a job that fails leaves nothing there.
// While the connection is open, FaxGetJobA tells a job that is still at work
// from one that failed (a finished job has left the queue), and FaxAbort
// ends a job.
//
// Which renderer a document gets is told by its content; a document that no
// renderer takes is refused at once with ERROR_INVALID_DATA. Only the local
// server is served, only jobs sent at once (JSA_NOW), without cover pages.
#pragma once
#include "platform/win_time.h"
#include "platform/win_types.h"

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13u
#endif
#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53u
#endif
#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060u
#endif

// Queue states of a job (FAX_JOB_ENTRYA QueueStatus).
#define JS_PENDING 0x00
#define JS_INPROGRESS 0x01
#define JS_FAILED 0x04

// When a job is sent.
#define JSA_NOW 0
#define JSA_SPECIFIC_TIME 1
#define JSA_DISCOUNT_PERIOD 2

// Delivery reports.
#define DRT_NONE 0
#define DRT_EMAIL 1
#define DRT_INBOX 2

struct FAX_JOB_PARAMA {
  DWORD SizeOfStruct;
  LPCSTR RecipientNumber;  // here: the path the fax TIFF is delivered to
  LPCSTR RecipientName;
  LPCSTR Tsid;
  LPCSTR SenderName;
  LPCSTR SenderCompany;
  LPCSTR SenderDept;
  LPCSTR BillingCode;
  DWORD ScheduleAction;  // JSA_*
  SYSTEMTIME ScheduleTime;
  DWORD DeliveryReportType;  // DRT_*
  LPCSTR DeliveryReportAddress;
  LPCSTR DocumentName;
  DWORD CallHandle;
  DWORD Reserved[3];
};

struct FAX_COVERPAGE_INFOA {
  DWORD SizeOfStruct;
  LPCSTR CoverPageName;
  BOOL UseServerCoverPage;
  LPCSTR RecName;
  LPCSTR RecFaxNumber;
  LPCSTR RecCompany;
  LPCSTR RecStreetAddress;
  LPCSTR RecCity;
  LPCSTR RecState;
  LPCSTR RecZip;
  LPCSTR RecCountry;
  LPCSTR RecTitle;
  LPCSTR RecDepartment;
  LPCSTR RecOfficeLocation;
  LPCSTR RecHomePhone;
  LPCSTR RecOfficePhone;
  LPCSTR SdrName;
  LPCSTR SdrFaxNumber;
  LPCSTR SdrCompany;
  LPCSTR SdrAddress;
  LPCSTR SdrTitle;
  LPCSTR SdrDepartment;
  LPCSTR SdrOfficeLocation;
  LPCSTR SdrHomePhone;
  LPCSTR SdrOfficePhone;
  LPCSTR Note;
  LPCSTR Subject;
  SYSTEMTIME TimeSent;
  DWORD PageCount;
};

// A job in the queue, as FaxGetJobA gives it.
struct FAX_JOB_ENTRYA {
  DWORD SizeOfStruct;
  DWORD JobId;
  DWORD QueueStatus;  // JS_*
};

// Connects to the fax server: machine NULL or "" is the local one (another
// gives ERROR_BAD_NETPATH). Fails with ERROR_SERVICE_DOES_NOT_EXIST when the
// renderer program cannot be found.
PLATFORM_API BOOL FaxConnectFaxServerA(LPCSTR machine, HANDLE* fax_handle);
// Two new buffers (free each with FaxFreeBuffer) with the defaults: the job
// sent at once, no delivery report, the sender named after the user.
PLATFORM_API BOOL FaxCompleteJobParamsA(FAX_JOB_PARAMA** job_params, FAX_COVERPAGE_INFOA** cover_info);
// Submits the document for rendering to job->RecipientNumber; *job_id gets
// the job's number. Errors: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (no
// document, no recipient), ERROR_NOT_SUPPORTED (a cover page, a later
// schedule), ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA (no renderer takes the
// document), ERROR_SERVICE_DOES_NOT_EXIST (the renderer did not start).
PLATFORM_API BOOL FaxSendDocumentA(HANDLE fax_handle, LPCSTR file_name, FAX_JOB_PARAMA* job_params,
                                   const FAX_COVERPAGE_INFOA* cover_info, LPDWORD job_id);
// The job's entry in a new buffer (free it with FaxFreeBuffer): JS_INPROGRESS
// while it renders, JS_FAILED once it failed. A job that delivered its TIFF
// has left the queue: FALSE with ERROR_INVALID_PARAMETER, as for a job this
// connection did not submit.
PLATFORM_API BOOL FaxGetJobA(HANDLE fax_handle, DWORD job_id, FAX_JOB_ENTRYA** job_entry);
// Ends a job of this connection that is still at work and waits (a few
// seconds at most) until it has ended: it delivers nothing after that.
PLATFORM_API BOOL FaxAbort(HANDLE fax_handle, DWORD job_id);
// Waits up to wait_ms (on the layer's clock) for a job of this connection to
// end, as its status channel tells: TRUE once it has ended (delivered or
// failed; also for a job this connection does not know), FALSE while it is
// still at work. Beyond the Windows fax API: a client that waits for the
// job's word answers as soon as the job is done, instead of looking again
// after a pause.
PLATFORM_API BOOL FaxWaitJob(HANDLE fax_handle, DWORD job_id, DWORD wait_ms);
PLATFORM_API void FaxFreeBuffer(LPVOID buffer);
PLATFORM_API BOOL FaxClose(HANDLE fax_handle);
