// Security descriptors, tokens, privileges and file access checks in terms of
// the process's user, groups and capabilities (see win_security.h).
#include "platform/win_security.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win_error.h"
#include "platform/win_handle.h"
#include "platform/win_security_internal.h"
#include "platform/win_thread.h"

// Error codes this file reports that the included headers do not define.
#define ERROR_NO_IMPERSONATION_TOKEN 1309u
#define ERROR_INVALID_SID 1337u
#define ERROR_INVALID_SECURITY_DESCR 1338u
#define ERROR_GENERIC_NOT_MAPPED 1360u

namespace {

// S-1-22-1-<uid>: revision, sub-authority count, authority (6 bytes, big
// endian), sub-authorities.
struct UnixSid {
  BYTE revision;
  BYTE count;
  BYTE authority[6];
  // sub[0] is 1 and sub[1] is the uid, so with count 2 the whole SID is 16 bytes, which matches
  // GetLengthSid's 8 + 4 * 2.
  DWORD sub[2];
};

// head comes first, so a PlatformHandle* from the handle table can be cast to TokenObject* and
// back.
struct TokenObject {
  PlatformHandle head;
  // Taken once when the token is made, so a later change of the process's effective uid is not
  // seen through an open token.
  uid_t uid;
  // Set only for tokens from OpenThreadToken; AccessCheck refuses tokens without it.
  bool impersonation;
};

// What GetFileSecurityA gives: the descriptor header, then the file's owner,
// group and permission bits.
struct FileDescriptor {
  SECURITY_DESCRIPTOR sd;
  // Set to kFileDescriptorMagic by GetFileSecurityA. AccessCheck accepts only descriptors carrying
  // it, so a plain descriptor from InitializeSecurityDescriptor is refused.
  DWORD magic;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
const DWORD kFileDescriptorMagic = 0x46534431;

// Per thread: ImpersonateSelf sets it and RevertToSelf clears it. OpenThreadToken gives a token
// only while it is set.
thread_local bool impersonating = false;
// The pseudo handle -1, as Windows uses for the current process; it is never registered, so
// OpenProcessToken compares against it directly.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Index n gives LUID LowPart n + 1 and bit 1 << n in enabled_privileges; SeShutdownPrivilege is
// index 0, the only one PrivilegeHeld grants without root.
const char* const kPrivileges[] = {SE_SHUTDOWN_NAME,       SE_DEBUG_NAME,         SE_BACKUP_NAME,
                                   "SeRestorePrivilege",   "SeSecurityPrivilege", "SeTakeOwnershipPrivilege",
                                   "SeSystemtimePrivilege"};

// Frees the object behind a token handle, and also the one behind an OpenProcess handle, which is
// a TokenObject too.
BOOL CloseToken(PlatformHandle* h) {
  delete reinterpret_cast<TokenObject*>(h);
  return TRUE;
}

HANDLE NewToken(bool impersonation) {
  TokenObject* t = new TokenObject{};
  t->uid = geteuid();
  t->impersonation = impersonation;
  return PlatformHandleRegister(&t->head, HANDLE_KIND_TOKEN, CloseToken);
}

// The effective capability set of the process, from /proc/self/status.
unsigned long long EffectiveCapabilities() {
  // Returns 0, meaning no capabilities, when the status file cannot be read.
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long caps = 0;
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, "CapEff:", 7)) caps = strtoull(line + 7, nullptr, 16);
  fclose(f);
  return caps;
}

// The privileges enabled in the process token (bit n: kPrivileges[n]); as on
// Windows, a held privilege is disabled until AdjustTokenPrivileges enables it.
std::atomic<unsigned> enabled_privileges{0};

// Checked live on every call, so a privilege enabled while held stops counting once the process
// loses root or the capability.
bool PrivilegeHeld(DWORD index) {
  if (geteuid() == 0) return true;
  const int kCapSysBoot = 22;
  // Bit 22 of the effective mask is the boot capability; no other capability maps to a privilege.
  return index == 0 && (EffectiveCapabilities() >> kCapSysBoot) & 1;
}

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  gid_t groups[256];
  // getgroups returns -1 when the process has more than 256 supplementary groups; the loop then
  // runs zero times and only the effective gid can match.
  int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == gid) return true;
  return false;
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
  if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zeroing clears Control and all pointers, so a fresh descriptor has no DACL present.
  memset(sd, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(sd)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, void* acl, BOOL) {
  SECURITY_DESCRIPTOR* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
  // The revision check rejects a buffer that InitializeSecurityDescriptor has not prepared.
  if (!d || d->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  if (present) d->Control |= SE_DACL_PRESENT;
  else d->Control &= static_cast<WORD>(~SE_DACL_PRESENT);
  // The defaulted flag is ignored. A NULL acl with present TRUE is kept as a present but NULL
  // DACL.
  d->Dacl = present ? acl : nullptr;
  return TRUE;
}

HANDLE GetCurrentProcess(void) { return kCurrentProcess; }
DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
  if (pid != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A handle of its own that stands for the current process.
  TokenObject* t = new TokenObject{};
  return PlatformHandleRegister(&t->head, HANDLE_KIND_PROCESS, CloseToken);
}

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Accepts the pseudo handle or a handle from OpenProcess; either yields a token for this
  // process's effective uid.
  if (process != kCurrentProcess && PlatformHandleKindOf(process) != HANDLE_KIND_PROCESS) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = NewToken(false);
  return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD, BOOL, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the calling thread's own token exists, and only between ImpersonateSelf and RevertToSelf.
  if (thread != GetCurrentThread() || !impersonating) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = NewToken(true);
  return TRUE;
}

// The level is ignored; the thread token carries the same uid as the process token.
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL) {
  impersonating = true;
  return TRUE;
}

BOOL RevertToSelf(void) {
  impersonating = false;
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD size, LPDWORD needed) {
  // The uid is copied while the handle is locked, so the caller's buffer is filled without holding
  // the lock.
  TokenObject* t = reinterpret_cast<TokenObject*>(PlatformHandleLock(token, HANDLE_KIND_TOKEN));
  if (!t) return FALSE;
  uid_t uid = t->uid;
  PlatformHandleUnlock(&t->head);
  if (cls == TokenElevation) {
    // needed is set before the buffer check, so a size query with NULL info learns the size.
    if (needed) *needed = sizeof(TOKEN_ELEVATION);
    if (!info || size < sizeof(TOKEN_ELEVATION)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // Elevated means uid 0 only; capabilities do not count.
    static_cast<TOKEN_ELEVATION*>(info)->TokenIsElevated = uid == 0;
    return TRUE;
  }
  if (cls != TokenUser) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The SID is written into the caller's buffer right after the TOKEN_USER, and User.Sid points
  // into that buffer. With 8-byte pointers, want is 16 + 16 = 32 bytes.
  DWORD want = sizeof(TOKEN_USER) + sizeof(UnixSid);
  if (needed) *needed = want;
  if (!info || size < want) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  TOKEN_USER* tu = static_cast<TOKEN_USER*>(info);
  UnixSid* sid = reinterpret_cast<UnixSid*>(tu + 1);
  *sid = UnixSid{1, 2, {0, 0, 0, 0, 0, 22}, {1, static_cast<DWORD>(uid)}};
  tu->User.Sid = sid;
  tu->User.Attributes = 0;
  return TRUE;
}

BOOL IsValidSid(PSID sid) {
  const BYTE* b = static_cast<const BYTE*>(sid);
  // Only the revision byte and a sub-authority count of at most 15 are checked.
  return b && b[0] == 1 && b[1] <= 15 ? TRUE : FALSE;
}

// Eight header bytes plus four per sub-authority; an invalid SID gives 0.
DWORD GetLengthSid(PSID sid) { return IsValidSid(sid) ? 8u + 4u * static_cast<const BYTE*>(sid)[1] : 0; }

BOOL CopySid(DWORD size, PSID dst, PSID src) {
  if (!IsValidSid(src)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  DWORD n = GetLengthSid(src);
  // Checked only after the source is valid, so an invalid source reports ERROR_INVALID_SID even
  // with a short buffer.
  if (!dst || size < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(dst, src, n);
  return TRUE;
}

BOOL PlatformSidToText(PSID sid, char* out, size_t size) {
  if (!IsValidSid(sid) || !out) return FALSE;
  const BYTE* b = static_cast<const BYTE*>(sid);
  unsigned long long authority = 0;
  // The six authority bytes are big endian: {0,0,0,0,0,22} gives 22.
  for (int i = 2; i < 8; ++i) authority = authority << 8 | b[i];
  int n = snprintf(out, size, "S-%u-%llu", b[0], authority);
  // Each step appends at out + n and the loop stops once the text no longer fits; the final check
  // turns that into FALSE. For example, uid 1000 gives S-1-22-1-1000, which needs a 14-byte
  // buffer.
  for (int i = 0; i < b[1] && n >= 0 && size_t(n) < size; ++i) {
    DWORD sub;
    // memcpy is used because the sub-authorities in a caller's SID need not be aligned.
    memcpy(&sub, b + 8 + 4 * i, 4);
    n += snprintf(out + n, size - n, "-%u", unsigned(sub));
  }
  return n >= 0 && size_t(n) < size;
}

BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, LUID* luid) {
  // Only the local system, given as NULL or an empty string, is known.
  if (system && *system) {
    SetLastError(1722u);
    return FALSE;
  }
  for (DWORD i = 0; name && i < sizeof kPrivileges / sizeof *kPrivileges; ++i) {
    if (!strcasecmp(name, kPrivileges[i])) {
      // LowPart counts from 1, so 0 stays an invalid value that AdjustTokenPrivileges rejects.
      if (luid) *luid = LUID{i + 1, 0};
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_SUCH_PRIVILEGE);
  return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* state, DWORD, TOKEN_PRIVILEGES*, LPDWORD) {
  if (PlatformHandleKindOf(token) != HANDLE_KIND_TOKEN) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD result = ERROR_SUCCESS;
  if (!disable_all && state) {
    // Entries are applied in order. An unknown LUID stops with FALSE, and the entries before it
    // stay applied.
    for (DWORD i = 0; i < state->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = state->Privileges[i];
      if (p.Luid.LowPart == 0 || p.Luid.LowPart > sizeof kPrivileges / sizeof *kPrivileges) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
      }
      // For example, SeBackupPrivilege has LowPart 3 and bit 1 << 2 = 4.
      unsigned bit = 1u << (p.Luid.LowPart - 1);
      // Disabling always succeeds. Enabling a privilege that is not held leaves its bit clear and
      // only changes the result code.
      if (!(p.Attributes & SE_PRIVILEGE_ENABLED)) enabled_privileges &= ~bit;
      else if (!PrivilegeHeld(p.Luid.LowPart - 1)) result = ERROR_NOT_ALL_ASSIGNED;
      else enabled_privileges |= bit;
    }
  }
  // disable_all wins: state is then not read at all.
  if (disable_all) enabled_privileges = 0;
  SetLastError(result);  // as on Windows: TRUE, with ERROR_NOT_ALL_ASSIGNED when some were not held
  return TRUE;
}

BOOL GetFileSecurityA(LPCSTR path, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR sd, DWORD size, LPDWORD needed) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    SetLastError(path ? WinErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // needed is reported whenever the file exists, so a first call with no buffer learns the size.
  if (needed) *needed = sizeof(FileDescriptor);
  if (!sd || size < sizeof(FileDescriptor)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  FileDescriptor* d = static_cast<FileDescriptor*>(sd);
  memset(d, 0, sizeof *d);
  d->sd.Revision = SECURITY_DESCRIPTOR_REVISION;
  // Control says a DACL is present, but Dacl stays NULL; access is decided from the stored mode
  // instead.
  d->sd.Control = SE_DACL_PRESENT;
  d->magic = kFileDescriptorMagic;
  d->uid = st.st_uid;
  d->gid = st.st_gid;
  d->mode = st.st_mode;
  return TRUE;
}

// For example, GENERIC_READ mapped with GenericRead = FILE_GENERIC_READ yields FILE_GENERIC_READ.
// The generic bits are cleared last, so any that the mapping itself adds are removed too.
void MapGenericMask(ACCESS_MASK* mask, GENERIC_MAPPING* m) {
  if (!mask || !m) return;
  if (*mask & GENERIC_READ) *mask |= m->GenericRead;
  if (*mask & GENERIC_WRITE) *mask |= m->GenericWrite;
  if (*mask & GENERIC_EXECUTE) *mask |= m->GenericExecute;
  if (*mask & GENERIC_ALL) *mask |= m->GenericAll;
  *mask &= ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

BOOL AccessCheck(PSECURITY_DESCRIPTOR sd, HANDLE token, ACCESS_MASK desired, GENERIC_MAPPING*,
                 PRIVILEGE_SET* privileges, LPDWORD privileges_size, ACCESS_MASK* granted, BOOL* status) {
  const FileDescriptor* d = static_cast<const FileDescriptor*>(sd);
  if (!d || d->magic != kFileDescriptorMagic) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  TokenObject* t = reinterpret_cast<TokenObject*>(PlatformHandleLock(token, HANDLE_KIND_TOKEN));
  if (!t) return FALSE;
  bool impersonation = t->impersonation;
  uid_t uid = t->uid;
  PlatformHandleUnlock(&t->head);
  // Only a token from OpenThreadToken passes, so callers must first call ImpersonateSelf and then
  // open the thread token.
  if (!impersonation) {
    SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
    return FALSE;
  }
  // Generic rights must be turned into specific ones with MapGenericMask beforehand; the mapping
  // argument here is ignored.
  if (desired & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) {
    SetLastError(ERROR_GENERIC_NOT_MAPPED);
    return FALSE;
  }
  // A missing or short PRIVILEGE_SET fails and reports the size needed. The set is always returned
  // empty.
  if (!privileges_size || !privileges || *privileges_size < sizeof(PRIVILEGE_SET)) {
    if (privileges_size) *privileges_size = sizeof(PRIVILEGE_SET);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  privileges->PrivilegeCount = 0;
  // Each requested right is sorted into read, write or execute. Rights outside these three groups
  // are granted without a check.
  bool want_read = desired & (FILE_READ_DATA | 0x0008u);
  bool want_write = desired & (FILE_WRITE_DATA | FILE_APPEND_DATA | 0x0010u | 0x0100u | 0x00010000u | 0x00040000u);
  bool want_exec = desired & FILE_EXECUTE;
  mode_t m = d->mode;
  bool ok;
  // Root may read and write anything, and may execute only when some execute bit is set or the
  // file is a folder.
  if (uid == 0) {
    ok = !want_exec || (m & 0111) || S_ISDIR(m);
  } else {
    // The owner bits apply when the token's uid owns the file, else the group bits when the
    // process is in the file's group, else the other bits. For example, mode 0640 for a group
    // member gives shift 3 and bits 4: read passes, write fails.
    unsigned shift = uid == d->uid ? 6 : InGroup(d->gid) ? 3 : 0;
    unsigned bits = (m >> shift) & 7;
    ok = (!want_read || (bits & 4)) && (!want_write || (bits & 2)) && (!want_exec || (bits & 1));
  }
  // Access is all or nothing: granted is either the full desired mask or 0.
  if (granted) *granted = ok ? desired : 0;
  if (status) *status = ok ? TRUE : FALSE;
  SetLastError(ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  // TRUE means the check ran; the verdict is in status and in the last error.
  return TRUE;
}

bool SecurityPrivilegeEnabled(const char* name) {
  for (DWORD i = 0; i < sizeof kPrivileges / sizeof *kPrivileges; ++i)
    if (!strcasecmp(name, kPrivileges[i])) return (enabled_privileges >> i & 1) && PrivilegeHeld(i);
  return false;
}

BOOL RtlGenRandom(void* buffer, ULONG length) {
  // A NULL buffer is accepted only for length 0, which returns TRUE without reading.
  if (!buffer && length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint8_t* p = static_cast<uint8_t*>(buffer);
  ULONG done = 0;
  while (done < length) {
    ssize_t got = getrandom(p + done, length - done, 0);
    // An interrupted call is retried, and short reads continue from done.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A zero-byte read fails with ERROR_READ_FAULT rather than looping without progress.
      SetLastError(got < 0 ? WinErrorFromErrno(errno) : ERROR_READ_FAULT);
      return FALSE;
    }
    done += static_cast<ULONG>(got);
  }
  return TRUE;
}
