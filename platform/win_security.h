// Security: descriptors, the process token with its user SID and privileges,
// and access checks of files for the process user. The user's SID is
// S-1-22-1-<uid> (the Unix-user form); privileges stand for capabilities:
// SeShutdownPrivilege is held when the process may reboot (root or
// CAP_SYS_BOOT), every other known privilege when it runs as root.
#pragma once
#include "platform/win_types.h"

typedef DWORD ACCESS_MASK;
typedef void* PSID;
typedef void* PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;

#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH 20
// Holds a descriptor; only whether a DACL is present and NULL is kept.
typedef struct _SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  void* Owner;
  void* Group;
  void* Sacl;
  void* Dacl;
} SECURITY_DESCRIPTOR;

#define SE_DACL_PRESENT 0x0004
#define OWNER_SECURITY_INFORMATION 0x1u
#define GROUP_SECURITY_INFORMATION 0x2u
#define DACL_SECURITY_INFORMATION 0x4u

PLATFORM_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision);
PLATFORM_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, void* acl, BOOL defaulted);

#define PROCESS_QUERY_INFORMATION 0x0400u
#define TOKEN_QUERY 0x0008u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_READ 0x00020008u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u

typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenElevation = 20 } TOKEN_INFORMATION_CLASS;
// TokenElevation: elevated when the token's user is root.
typedef struct _TOKEN_ELEVATION {
  DWORD TokenIsElevated;
} TOKEN_ELEVATION;
typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;

typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER;

typedef struct _LUID {
  DWORD LowPart;
  LONG HighPart;
} LUID;
typedef struct _LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
} LUID_AND_ATTRIBUTES;
typedef struct _TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES;
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
#define SE_DEBUG_NAME "SeDebugPrivilege"
#define SE_BACKUP_NAME "SeBackupPrivilege"
#ifndef ERROR_NOT_ALL_ASSIGNED
#define ERROR_NOT_ALL_ASSIGNED 1300u
#endif
#ifndef ERROR_NO_SUCH_PRIVILEGE
#define ERROR_NO_SUCH_PRIVILEGE 1313u
#endif
#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008u
#endif

PLATFORM_API HANDLE GetCurrentProcess(void);
PLATFORM_API DWORD GetCurrentProcessId(void);
// Only the own process can be opened.
PLATFORM_API HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
PLATFORM_API BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
PLATFORM_API BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, HANDLE* token);
PLATFORM_API HANDLE GetCurrentThread(void);
PLATFORM_API BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
PLATFORM_API BOOL RevertToSelf(void);
PLATFORM_API BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD size,
                                      LPDWORD needed);
PLATFORM_API BOOL IsValidSid(PSID sid);
PLATFORM_API DWORD GetLengthSid(PSID sid);
PLATFORM_API BOOL CopySid(DWORD size, PSID dst, PSID src);
// "S-1-22-1-1000"; FALSE for an invalid SID or a short buffer.
PLATFORM_API BOOL PlatformSidToText(PSID sid, char* out, size_t size);
PLATFORM_API BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, LUID* luid);
PLATFORM_API BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* state, DWORD size,
                                        TOKEN_PRIVILEGES* previous, LPDWORD needed);

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif
#ifndef FILE_READ_DATA
#define FILE_READ_DATA 0x0001u
#endif
#ifndef FILE_WRITE_DATA
#define FILE_WRITE_DATA 0x0002u
#endif
#ifndef FILE_APPEND_DATA
#define FILE_APPEND_DATA 0x0004u
#endif
#ifndef FILE_EXECUTE
#define FILE_EXECUTE 0x0020u
#endif
#ifndef FILE_GENERIC_READ
#define FILE_GENERIC_READ 0x00120089u
#endif
#ifndef FILE_GENERIC_WRITE
#define FILE_GENERIC_WRITE 0x00120116u
#endif
#ifndef FILE_GENERIC_EXECUTE
#define FILE_GENERIC_EXECUTE 0x001200A0u
#endif
#ifndef FILE_ALL_ACCESS
#define FILE_ALL_ACCESS 0x001F01FFu
#endif

typedef struct _GENERIC_MAPPING {
  ACCESS_MASK GenericRead;
  ACCESS_MASK GenericWrite;
  ACCESS_MASK GenericExecute;
  ACCESS_MASK GenericAll;
} GENERIC_MAPPING;
typedef struct _PRIVILEGE_SET {
  DWORD PrivilegeCount;
  DWORD Control;
  LUID_AND_ATTRIBUTES Privilege[1];
} PRIVILEGE_SET;

// The descriptor of a file: its owner, group and permission bits.
PLATFORM_API BOOL GetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd, DWORD size,
                                   LPDWORD needed);
PLATFORM_API void MapGenericMask(ACCESS_MASK* mask, GENERIC_MAPPING* mapping);
PLATFORM_API BOOL AccessCheck(PSECURITY_DESCRIPTOR sd, HANDLE token, ACCESS_MASK desired, GENERIC_MAPPING* mapping,
                              PRIVILEGE_SET* privileges, LPDWORD privileges_size, ACCESS_MASK* granted, BOOL* status);

// Fills the buffer with random bytes from the kernel's source; FALSE (the
// reason as last error) when it cannot.
PLATFORM_API BOOL RtlGenRandom(void* buffer, ULONG length);
