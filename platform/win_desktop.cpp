// Reboot through the system's own command, the console as the terminal,
// the clipboard through the desktop's tools (win_desktop.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/text_internal.h"
#include "platform/win_desktop.h"
#include "platform/win_error.h"
#include "platform/win_folders.h"
#include "platform/win_process_internal.h"
#include "platform/win_security.h"
#include "platform/win_security_internal.h"

namespace {

// RunTool passes this limit to the runner; a reboot command still running after a minute is
// killed, and the call fails with ERROR_TIMEOUT.
const unsigned kRebootTimeoutMs = 60000;
const unsigned kClipboardTimeoutMs = 10000;

// The command line split into a vector whose first element is the program's
// path; empty when the program is not found.
std::vector<std::string> CommandArgs(const char* command_line) {
  std::vector<std::string> args;
  char** argv = nullptr;
  // For example, "systemctl reboot" gives the path found for systemctl, followed by "reboot".
  int n = PlatformSplitCommandLine(command_line, 1, &argv);
  for (int i = 0; i < n; ++i) args.push_back(argv[i]);
  PlatformFreeArgv(argv);
  if (!args.empty()) args[0] = ProcessFindProgram(args[0]);
  // A program that cannot be found leaves no arguments, so RunTool reports ERROR_FILE_NOT_FOUND
  // without starting anything.
  if (!args.empty() && args[0].empty()) args.clear();
  return args;
}

// Runs a program; TRUE when it ended with code 0, else FALSE with the reason
// as the last error.
BOOL RunTool(const std::vector<std::string>& args, const std::string* input, unsigned timeout_ms) {
  if (args.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  int rc = ProcessRunPiped(args, input, nullptr, nullptr, timeout_ms);
  if (rc == 0) return TRUE;
  // A start failure keeps its errno as a Windows error, -2 becomes ERROR_TIMEOUT, and anything
  // else (a nonzero exit code, 128 + a signal, -3) becomes ERROR_FUNCTION_FAILED; exit code 1, for
  // example, gives ERROR_FUNCTION_FAILED.
  SetLastError(rc == -1 ? WinErrorFromErrno(errno) : rc == -2 ? ERROR_TIMEOUT : ERROR_FUNCTION_FAILED);
  return FALSE;
}

// ---- console ----

std::mutex console_lock;
int console_fd = -1;    // the terminal standard output was pointed at
int saved_stdout = -1;  // the previous standard output (-1: it was closed)
int pty_master = -1;    // the master side of a pseudo-terminal of our own
// FreeConsole sets this to end Drain; Drain checks it at least every 100 ms because of the poll
// timeout, so the join does not hang.
std::atomic<bool> drain_stop{false};
// Never destroyed: a process may end while its console is still on.
std::thread* drain_thread = nullptr;

// Reads what is written to our own pseudo-terminal and drops it.
void Drain(int master) {
  char buf[4096];
  // Output is read and dropped so that writers to the slave side do not block once the terminal's
  // buffer fills.
  while (!drain_stop) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && read(master, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR) break;
  }
}

// A new pseudo-terminal for a process without a controlling terminal: the
// writable slave side, with the master kept and drained.
int OpenOwnTerminal() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  char name[128];
  int slave = -1;
  // The slave side can only be opened after grantpt and unlockpt succeed.
  if (grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0)
    slave = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    // errno is kept across close so that AllocConsole reports the error that made the open fail.
    int err = errno;
    close(master);
    errno = err;
    return -1;
  }
  // pty_master is set only on success; FreeConsole and SetConsoleScreenBufferSize use it to tell
  // our own terminal from /dev/tty.
  pty_master = master;
  drain_stop = false;
  drain_thread = new std::thread(Drain, master);
  return slave;
}

// ---- clipboard ----

std::mutex clipboard_lock;
bool clipboard_open = false;
// CloseClipboard clears the desktop clipboard only when EmptyClipboard was called and no
// SetClipboardData succeeded.
bool clipboard_emptied = false;
bool clipboard_set = false;

// The desktop's tool, with its arguments for setting (or clearing) the text;
// empty without a desktop session.
std::vector<std::string> ClipboardTool(bool clear) {
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    // Wayland comes first; if wl-copy is not found, xclip is tried when DISPLAY is set.
    std::vector<std::string> args = CommandArgs(clear ? "wl-copy --clear" : "wl-copy --type text/plain;charset=utf-8");
    if (!args.empty()) return args;
  }
  const char* display = getenv("DISPLAY");
  if (display && *display) return CommandArgs("xclip -selection clipboard -t UTF8_STRING -i");
  return {};
}

// True when the clipboard is open, else false with the error set.
bool ClipboardIsOpen() {
  if (!clipboard_open) SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return clipboard_open;
}

// The HGLOBAL points at this header; the caller's bytes start right after it, at Block(memory) +
// 1.
struct GlobalBlock {
  size_t size;
  unsigned locks;
  // the data follows
};

GlobalBlock* Block(HGLOBAL memory) { return static_cast<GlobalBlock*>(memory); }

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD) {
  // Only the reboot bit may be set among the three; EWX_REBOOT | EWX_POWEROFF, for example, fails
  // with ERROR_NOT_SUPPORTED.
  if ((flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) != EWX_REBOOT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!SecurityPrivilegeEnabled(SE_SHUTDOWN_NAME)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  // An empty VAUN_REBOOT_COMMAND counts as unset.
  const char* command = getenv("VAUN_REBOOT_COMMAND");
  return RunTool(CommandArgs(command && *command ? command : "systemctl reboot"), nullptr, kRebootTimeoutMs);
}

BOOL AllocConsole(void) {
  std::lock_guard<std::mutex> g(console_lock);
  if (console_fd >= 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The controlling terminal is used first; only a process without one gets a pseudo-terminal of
  // its own.
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = OpenOwnTerminal();
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return FALSE;
  }
  // Text still buffered for the old standard output is flushed there before descriptor 1 changes.
  fflush(stdout);
  // The copy goes at descriptor 3 or above, so it never takes a standard slot; -1 here means
  // descriptor 1 was closed, and FreeConsole then closes it again.
  saved_stdout = fcntl(1, F_DUPFD_CLOEXEC, 3);
  dup2(fd, 1);
  console_fd = fd;
  return TRUE;
}

BOOL FreeConsole(void) {
  std::lock_guard<std::mutex> g(console_lock);
  if (console_fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  fflush(stdout);
  if (saved_stdout >= 0) {
    dup2(saved_stdout, 1);
    close(saved_stdout);
  } else {
    close(1);
  }
  saved_stdout = -1;
  close(console_fd);
  console_fd = -1;
  // The drain thread is joined before the master is closed, so that Drain never polls a closed
  // descriptor.
  if (pty_master >= 0) {
    drain_stop = true;
    drain_thread->join();
    delete drain_thread;
    drain_thread = nullptr;
    close(pty_master);
    pty_master = -1;
  }
  return TRUE;
}

BOOL SetConsoleScreenBufferSize(HANDLE output, COORD size) {
  std::lock_guard<std::mutex> g(console_lock);
  int fd = PlatformStdHandleFd(output);
  if (console_fd < 0 || fd < 0 || !isatty(fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (size.X <= 0 || size.Y <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // On /dev/tty the size is accepted but nothing changes; only our own pseudo-terminal is resized,
  // so {80, 25} sets 80 columns and 25 rows.
  if (pty_master >= 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.X);
    ws.ws_row = static_cast<unsigned short>(size.Y);
    if (ioctl(pty_master, TIOCSWINSZ, &ws) != 0) {
      SetLastError(WinErrorFromErrno(errno));
      return FALSE;
    }
  }
  return TRUE;
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (bytes > 0x7FFFFFF0u) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalBlock* b = static_cast<GlobalBlock*>(malloc(sizeof(GlobalBlock) + bytes));
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->size = bytes;
  b->locks = 0;
  // Without GMEM_ZEROINIT the data is left uninitialised; only the data is zeroed, never the
  // header.
  if (flags & GMEM_ZEROINIT) memset(b + 1, 0, bytes);
  return b;
}

LPVOID GlobalLock(HGLOBAL memory) {
  if (!memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++Block(memory)->locks;
  return Block(memory) + 1;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  if (!memory || Block(memory)->locks == 0) {
    // Unlocking a block that is not locked fails with 158.
    SetLastError(memory ? 158u /* ERROR_NOT_LOCKED */ : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The call answers TRUE while locks remain; after two GlobalLock calls, the first unlock answers
  // TRUE and the second FALSE with NO_ERROR.
  if (--Block(memory)->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

size_t GlobalSize(HGLOBAL memory) { return memory ? Block(memory)->size : 0; }

HGLOBAL GlobalFree(HGLOBAL memory) {
  free(memory);
  return nullptr;
}

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> g(clipboard_lock);
  if (clipboard_open) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // OpenClipboard fails early when no desktop tool exists, rather than at SetClipboardData.
  if (ClipboardTool(false).empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  clipboard_open = true;
  clipboard_emptied = clipboard_set = false;
  return TRUE;
}

BOOL EmptyClipboard(void) {
  std::lock_guard<std::mutex> g(clipboard_lock);
  if (!ClipboardIsOpen()) return FALSE;
  clipboard_emptied = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  std::lock_guard<std::mutex> g(clipboard_lock);
  if (!ClipboardIsOpen()) return nullptr;
  if (format != CF_TEXT || !memory) {
    SetLastError(format != CF_TEXT ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const unsigned char* text = reinterpret_cast<const unsigned char*>(Block(memory) + 1);
  std::string utf8;
  // The bytes are read as Windows-1252 up to the first NUL or the block's size; byte 0x80, for
  // example, becomes U+20AC, which is E2 82 AC in UTF-8.
  for (size_t i = 0; i < Block(memory)->size && text[i]; ++i) TextAppendUtf8(&utf8, Cp1252ToUnicode(text[i]));
  // When the tool fails, the block stays the caller's.
  if (!RunTool(ClipboardTool(false), &utf8, kClipboardTimeoutMs)) return nullptr;
  clipboard_set = true;
  // On success the block is freed here, so the caller must neither use nor free it afterwards.
  GlobalFree(memory);
  return memory;
}

BOOL CloseClipboard(void) {
  std::lock_guard<std::mutex> g(clipboard_lock);
  if (!ClipboardIsOpen()) return FALSE;
  clipboard_open = false;
  if (clipboard_emptied && !clipboard_set) {
    const std::string nothing;
    // The tool's result is ignored; CloseClipboard answers TRUE either way.
    RunTool(ClipboardTool(true), &nothing, kClipboardTimeoutMs);
  }
  return TRUE;
}

BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, void* status) {
  (void)window, (void)message, (void)action, (void)status;
  // Message filters are not supported; these calls always fail.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL ChangeWindowMessageFilter(UINT message, DWORD action) {
  (void)message, (void)action;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL ShutdownBlockReasonCreate(HWND window, const WCHAR* reason) {
  (void)window, (void)reason;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL ShutdownBlockReasonDestroy(HWND window) {
  (void)window;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  *enabled = FALSE;
  return S_OK;
}

HRESULT SetWindowTheme(HWND window, const WCHAR* app_name, const WCHAR* id_list) {
  (void)window, (void)app_name, (void)id_list;
  // Theming always fails with E_ACCESSDENIED.
  return E_ACCESSDENIED;
}
