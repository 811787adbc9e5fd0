// Well-known folders, module file names and standard handles.
#include "platform/win_folders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win_error.h"
#include "platform/win_handle.h"

namespace {

// VAUN_USER_APPDATA is used as given whenever it is non-empty. XDG_DATA_HOME counts only when it
// is absolute. An empty result makes SHGetFolderPathA return E_FAIL.
std::string UserDataRoot() {
  const char* v = getenv("VAUN_USER_APPDATA");
  if (v && *v) return v;
  v = getenv("XDG_DATA_HOME");
  if (v && *v && v[0] == '/') return v;
  v = getenv("HOME");
  if (v && *v) return std::string(v) + "/.local/share";
  return {};
}

std::string CommonDataRoot() {
  const char* v = getenv("VAUN_COMMON_APPDATA");
  if (v && *v) return v;
  return "/var/lib/vaun";
}

// Creates the folder and its parents: mode 0775 less the umask, so never
// world-writable.
bool MakeFolders(const std::string& path) {
  // An existing path ends the recursion, and succeeds only if it is a folder. Parents are made
  // first. The check cut > 0 stops at the root, because "/x" has its '/' at index 0.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t cut = path.find_last_of('/');
  if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut))) return false;
  if (mkdir(path.c_str(), 0775) == 0) return true;
  // EEXIST after mkdir means someone else created the path between stat and mkdir; that is
  // accepted as long as the path is a folder.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// When the path does not fit, the output is cut to size-1 characters plus a NUL and the call
// returns size itself. For example, a 10-character path with size 5 gives 4 characters and returns
// 5. On success the call returns the length without the NUL.
DWORD CopyOut(const std::string& path, LPSTR out, DWORD size) {
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    memcpy(out, path.data(), size - 1);
    out[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(out, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink does not add a terminating NUL. One byte is kept free for it, and the byte is written
  // at buf[n].
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

// head comes first, so a handle pointer and its StdStream pointer are the same address; the casts
// between them depend on this.
struct StdStream {
  PlatformHandle head;
  int fd;
};
// One cached handle per standard descriptor, indexed by descriptor number; streams_lock guards the
// slots.
StdStream* streams[3];
pthread_mutex_t streams_lock = PTHREAD_MUTEX_INITIALIZER;

// Clearing the slot lets a later GetStdHandle register a new handle. The descriptor itself is left
// open.
BOOL CloseStdStream(PlatformHandle* h) {
  pthread_mutex_lock(&streams_lock);
  for (auto& s : streams)
    if (s == reinterpret_cast<StdStream*>(h)) s = nullptr;
  pthread_mutex_unlock(&streams_lock);
  delete reinterpret_cast<StdStream*>(h);
  return TRUE;
}

}  // namespace

HRESULT SHGetFolderPathA(void*, int csidl, HANDLE, DWORD, LPSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
  std::string root;
  // The low byte picks the folder, and CSIDL_FLAG_CREATE above it is tested separately.
  switch (csidl & 0xFF) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: root = UserDataRoot(); break;
    case CSIDL_COMMON_APPDATA: root = CommonDataRoot(); break;
    default: return E_INVALIDARG;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return E_FAIL;
  // The result must fit, with its NUL, in the caller's MAX_PATH buffer.
  if (root.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (!create) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // EACCES is the fallback error when MakeFolders returns false with errno at zero.
    if (!MakeFolders(root)) return HRESULT_FROM_WIN32(WinErrorFromErrno(errno ? errno : EACCES));
  }
  memcpy(path, root.c_str(), root.size() + 1);
  return S_OK;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  std::string path;
  if (module) {
    struct link_map* lm = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0 || !lm) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // The main program's link-map entry has an empty name, so its path comes from /proc/self/exe
    // instead. If realpath fails, the name from the link map is used as it is.
    if (lm->l_name && lm->l_name[0]) {
      char real[PATH_MAX];
      path = realpath(lm->l_name, real) ? real : lm->l_name;
    } else {
      path = ExecutablePath();  // the main program's own entry
    }
  } else {
    path = ExecutablePath();
  }
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyOut(path, out, size);
}

HMODULE PlatformModuleOfAddress(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
  // RTLD_NOLOAD gives the handle of the loaded object without loading more.
  void* h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);  // the object stays loaded: its own load holds it
  return h;
}

BOOL PlatformPinModuleOfAddress(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return FALSE;
  // The handle is kept and not closed, so the extra reference stays. RTLD_NODELETE also keeps the
  // object mapped after its last dlclose.
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) ? TRUE : FALSE;
}

HANDLE GetStdHandle(DWORD which) {
  int index;
  if (which == STD_INPUT_HANDLE) index = 0;
  else if (which == STD_OUTPUT_HANDLE) index = 1;
  else if (which == STD_ERROR_HANDLE) index = 2;
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // F_GETFD fails when the descriptor is closed, so a process without that stream gets
  // INVALID_HANDLE_VALUE.
  if (fcntl(index, F_GETFD) < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  pthread_mutex_lock(&streams_lock);
  // The handle is made once under the lock, and every later call returns the same HANDLE until it
  // is closed.
  if (!streams[index]) {
    StdStream* s = new StdStream{};
    s->fd = index;
    streams[index] = s;
    PlatformHandleRegister(&s->head, HANDLE_KIND_OTHER, CloseStdStream);
  }
  HANDLE h = streams[index];
  pthread_mutex_unlock(&streams_lock);
  return h;
}

int PlatformStdHandleFd(HANDLE h) {
  PlatformHandle* p = PlatformHandleLock(h, HANDLE_KIND_OTHER);
  if (!p) return -1;
  int fd = -1;
  pthread_mutex_lock(&streams_lock);
  // Other handles share HANDLE_KIND_OTHER, so a handle is taken as a standard stream only if it
  // sits in one of the slots.
  for (auto* s : streams)
    if (s == reinterpret_cast<StdStream*>(p)) fd = s->fd;
  pthread_mutex_unlock(&streams_lock);
  PlatformHandleUnlock(p);
  return fd;
}
