// Web job notification: after a journal row for a user (a sent or failed fax,
// a received fax, a voice message) the web front end is asked by one HTTP GET
// to synchronise that user's data. The request runs on a detached thread of
// its own; the caller waits only until that thread has read its settings
// through the host record (at most 5000 ms, longer only while such a read is
// still running). Outcomes and failures go to the log only.
//
// Settings (table config): notifyEnable (yes/true, any case), notifyPath
// (default "/cgi-bin/activity"), notifyServer (default "127.0.0.1"),
// notifyPort (default 80, also for 0 in its low 16 bits).
#pragma once
#include "platform/win32.h"
#include "runtime/hostrec.h"

// The data-source name the front end knows this installation by.
#define JOB_NOTIFY_DATASOURCE "vaun"
// Room for the request path: the path setting (127 characters), the fixed
// query and an owner id of 63 characters with every byte escaped.
#define JOB_NOTIFY_PATH_SIZE 512

// Sends the notice for the owner (a user id) when notifyEnable is on. The
// sortid and the last argument are not used.
void JobNotify(HostRecord* rec, const char* sortid, const char* owner, int reserved);

// The thread procedure; param is the record JobNotify hands over. Returns 0.
DWORD JobNotifyThread(LPVOID param);

// The request path for the owner: the path setting, then "?datasource=",
// the data-source name, "&operation=eFullSyncDataSourceOwnerNoData&owner="
// and the owner id with every byte but letters, digits and "-._~" written as
// %XX. 1 when it fits into size bytes, else 0 (out is then empty).
int JobNotifyFormatPath(HostRecord* rec, char* out, int size, const char* owner);
// The port setting: missing, or 0 in its low 16 bits, gives 80.
int JobNotifyReadPort(HostRecord* rec);
