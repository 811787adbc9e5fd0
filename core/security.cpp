// Privileges, security attributes and access checks.
#include "core/security.h"

#include <cstdlib>
#include <mutex>

#include "core/log.h"

// Opens the process token, looks up the privilege's LUID by its name, and enables or disables that
// one privilege. AdjustTokenPrivileges can succeed without assigning the privilege and report
// ERROR_NOT_ALL_ASSIGNED as the last error, so success is judged by the last error instead of the
// call's result. An unknown name answers 0.
int SetPrivilege(const char* name, int enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
  LUID luid;
  if (!LookupPrivilegeValueA(nullptr, name, &luid)) {
    CloseHandle(token);
    return 0;
  }
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
  int ok = GetLastError() == ERROR_SUCCESS ? 1 : 0;
  CloseHandle(token);
  return ok;
}

// The attributes are built once under std::call_once, and every call returns the same object, so
// the inherit value of the first call is kept for the whole process.
SECURITY_ATTRIBUTES* NullDaclAttributes(int inherit) {
  static SECURITY_DESCRIPTOR descriptor;
  static SECURITY_ATTRIBUTES attributes;
  static std::once_flag built;
  std::call_once(built, [inherit] {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = inherit ? TRUE : FALSE;
  });
  return &attributes;
}

int FileAccessCheck(const char* path, DWORD desired_access) {
  DWORD needed = 0;
  // This first call, with no buffer, only learns the needed size. It must fail with
  // ERROR_INSUFFICIENT_BUFFER; any other outcome, a missing file included, ends the check here.
  if (GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                       nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    // The error is saved before logging so that LogError cannot replace the reason the caller
    // sees.
    DWORD err = GetLastError();
    LogError("security", nullptr, "GetFileSecurity(1) failed");
    SetLastError(err);
    return 0;
  }
  void* sd = malloc(needed);
  if (!sd ||
      !GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd,
                        needed, &needed)) {
    DWORD err = sd ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    free(sd);
    LogError("security", nullptr, "GetFileSecurity(2) failed");
    SetLastError(err);
    return 0;
  }
  DWORD error = ERROR_SUCCESS;
  HANDLE token = nullptr;
  // AccessCheck needs an impersonation token, so the thread impersonates itself and reads its own
  // thread token. The RevertToSelf below ends the impersonation on every path.
  ImpersonateSelf(SecurityImpersonation);
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
    error = GetLastError();
    LogError("security", nullptr, "OpenThreadToken failed");
  } else {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ACCESS_MASK mask = desired_access;
    // Turns GENERIC_* rights into the FILE_* rights they stand for, as AccessCheck requires.
    MapGenericMask(&mask, &mapping);
    PRIVILEGE_SET probe{};
    DWORD probe_size = 0;
    ACCESS_MASK granted = 0;
    BOOL status = FALSE;
    // A first try with an empty privilege set of size 0 learns the needed size; on
    // ERROR_INSUFFICIENT_BUFFER the call is retried with a buffer of that size.
    BOOL done = AccessCheck(sd, token, mask, &mapping, &probe, &probe_size, &granted, &status);
    if (!done && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      PRIVILEGE_SET* set = static_cast<PRIVILEGE_SET*>(calloc(1, probe_size ? probe_size : sizeof(PRIVILEGE_SET)));
      done = set && AccessCheck(sd, token, mask, &mapping, set, &probe_size, &granted, &status);
      if (!done) error = set ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
      free(set);
    } else if (!done) {
      error = GetLastError();
    }
    // The check ran but did not grant the rights asked for.
    if (done && !status) error = ERROR_ACCESS_DENIED;
    CloseHandle(token);
  }
  RevertToSelf();
  free(sd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return 1;
}
