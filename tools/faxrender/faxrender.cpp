// faxrender: the renderer of the local fax service (platform/win_fax.h).
//
//   faxrender submit <document> <recipient path>
//       What FaxSendDocumentA starts for a job. Chooses the renderer by the
//       document's content and answers on standard output at once: "0 <job
//       id>" when it takes the job, else the Windows error code (13, no
//       renderer for this document; 2, no such file; 170, all job places
//       taken). Then it renders in a process of its own and delivers the fax
//       TIFF; it keeps standard output until the job ends, with a last line
//       "done" or "failed".
//   faxrender render <document> <tiff path>
//       The same rendering in the foreground, for trying a renderer out;
//       exit code 0 when the TIFF was written.
//
// Every job renders inside a sandbox of its own (bubblewrap): it sees the
// system's programs read-only, of /etc only what its renderers read (fonts,
// Ghostscript's and LibreOffice's settings, the loader's cache; not even the
// user names, and never the system's profile), its document read-only and a
// private work folder, which is its home and its temporary folder (/tmp
// too); it has no network, and nothing it writes outlives it. The whole job
// runs under one time limit, and within bounds of the profile: the work
// folder is a file system of a fixed size, no file the job writes may be
// larger, and Ghostscript and LibreOffice get a memory limit; a job that
// reaches a bound is ended at once and fails. The TIFF reaches the recipient
// path through a file replacement, so a reader of that path never sees part
// of a fax and a failed job leaves nothing there. Every job ends with a line in
// faxrender.log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "imaging/ghostscript.h"
#include "platform/process_run.h"
#include "platform/win32.h"
#include "tools/faxrender/render.h"

namespace {

const ProgramText kText = {"faxrender", "submit DOCUMENT RECIPIENT-PATH\nrender DOCUMENT TIFF-PATH",
                           "The renderer of the local fax service: turns a document (PDF, PostScript, an\n"
                           "office document, a picture or plain text) into a fax TIFF.\n"
                           "\n"
                           "  submit   what the fax service starts for a job: answers \"0 <job id>\" on\n"
                           "           standard output when it takes the job, else a Windows error code\n"
                           "           (13 no renderer for the document, 2 no such file, 170 too many\n"
                           "           jobs at once), then renders in the background and moves the TIFF\n"
                           "           to RECIPIENT-PATH when complete; each job ends with a line in\n"
                           "           faxrender.log\n"
                           "  render   the same rendering in the foreground, for trying a renderer out\n"
                           "  --help, --version  this text; the version\n"
                           "\n"
                           "Exit codes: submit 0 (the answer tells the outcome); render 0 rendered, 1 failed,\n"
                           "2 no renderer for the document; 2 wrong arguments.\n"};

const char* const kSection = "faxservice";
// The answer when no job can be started: ERROR_SERVICE_DOES_NOT_EXIST.
const unsigned kNoService = 1060;
const int kDefaultMaxPages = 250;  // pages a document may have
const int kDefaultMaxJobs = 4;     // jobs at work at the same time
// What a job may take, in MiB: memory for each of Ghostscript and LibreOffice,
// and room to write (its work folder, and any one file). A 250-page fax of
// dense pictures is some 50 to 250 MiB as a TIFF.
const int kDefaultMaxMemory = 1024;
const int kDefaultMaxDisk = 512;
const size_t kMaxNotes = 16384;  // bytes of the sandbox's messages kept for the log
// Where the job's work folder appears inside its sandbox, where its TIFF is
// made in it, and where the one file of the host that the job may write, the
// file its result is copied into, appears.
const char* const kInside = "/job";
const char* const kInsideTiff = "/job/out.tif";
const char* const kInsideResult = "/job/result";
// The settings under /etc that the renderers read; nothing else of /etc is
// shown to a job.
const char* const kEtcShown[] = {"/etc/fonts",       "/etc/ghostscript",  "/etc/libreoffice",  "/etc/alternatives",
                                 "/etc/ld.so.cache", "/etc/ld.so.conf",   "/etc/ld.so.conf.d", "/etc/nsswitch.conf",
                                 "/etc/localtime",   "/etc/locale.alias", "/etc/papersize",    "/etc/libpaper.d",
                                 "/etc/mime.types"};

// True once the job has been asked to stop: stop_fd (a signalfd of SIGTERM,
// which FaxAbort sends) has a signal waiting.
bool StopAsked(int stop_fd) {
  if (stop_fd < 0) return false;
  pollfd p = {stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

int ProfileNumber(const char* key, int fallback) {
  char value[32];
  ProfileGetString(kSection, key, value, sizeof value);
  int n = atoi(value);
  return n > 0 ? n : fallback;
}

std::string ProfileText(const char* key, const char* fallback) {
  char value[260];
  ProfileGetString(kSection, key, value, sizeof value);
  return *value ? value : fallback;
}

// The folder of the running program, without a trailing '/'.
std::string ProgramFolder() {
  char exe[PATH_MAX];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return std::string();
  std::string path(exe, n);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

bool UnderSystemFolder(const std::string& path) { return path.compare(0, 5, "/usr/") == 0; }

// Opens the lock file of a job place for locking. A lock needs no more than
// reading, so the file is made readable by all, and one that root makes is
// handed to the folder's owner as the log is: whoever ran a job first, every
// user of the folder can take the place later. A file that cannot be opened
// (another user's, left unreadable) is replaced where the folder allows it.
int OpenJobPlace(const char* path) {
  for (int tries = 0; tries < 2; tries++) {
    int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat st, folder;
      std::string dir(path, PathFileName(path) - path);
      if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
        // Readable by all whatever the umask; a hand-over that fails leaves
        // root's file, which the others can still open and lock.
        fchmod(fd, 0644);
        if (geteuid() == 0 && stat(dir.c_str(), &folder) == 0 && folder.st_uid != 0 &&
            fchown(fd, folder.st_uid, folder.st_gid) != 0) {
          LogWarning("faxrender", path, "can't hand the log to the log folder's owner (%s)", strerror(errno));
        }
      }
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
      close(fd);
      return -1;
    }
    if (errno != EACCES || unlink(path) != 0) return -1;
  }
  return -1;
}

// One of the places for jobs at work (a lock held while the job runs, in
// the log folder): the open lock file, or -1 when all of them are taken.
// The lock does not depend on who owns the file; a place whose file cannot
// be used at all is passed over and does not count as taken.
int TakeJobPlace(int max_jobs) {
  char folder[MAX_PATH];
  LogGetFolder(folder, sizeof folder);
  int places = 0;
  for (int i = 0; places < max_jobs && i < max_jobs + 64; i++) {
    char path[MAX_PATH + 64];
    snprintf(path, sizeof path, "%sfaxrender.job%d.lock", folder, i);
    int fd = OpenJobPlace(path);
    if (fd < 0) continue;
    places++;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
  }
  return -1;
}

// The job's sandbox: the arguments of bubblewrap up to the program inside.
struct Sandbox {
  std::vector<std::string> args;
  void Add(std::initializer_list<std::string> more) { args.insert(args.end(), more); }
  // Makes a host file or folder visible read-only at the same path. Inside,
  // /tmp is a link into the job's work folder, which the sandbox does not
  // follow when it makes a mount point: a path below /tmp is mounted where
  // the link leads.
  void Show(const std::string& path) {
    std::string real = RealPath(path);
    if (real.empty() || UnderSystemFolder(real)) return;
    const bool below_tmp = real.compare(0, 5, "/tmp/") == 0;
    Add({"--ro-bind", real, below_tmp ? std::string(kInside) + real : real});
  }
};

// The names the document and the TIFF have inside the sandbox. The document
// keeps a plain extension: a renderer of the profile may ask for one.
std::string InsideDocument(const char* document) {
  const char* ext = PathExtension(PathFileName(document));
  std::string name = std::string(kInside) + "/input/document";
  if (ext && *ext && strlen(ext) <= 8) {
    bool plain = true;
    for (const char* p = ext; *p; p++) plain = plain && isalnum(static_cast<unsigned char>(*p));
    if (plain) name += std::string(".") + ext;
  }
  return name;
}

Sandbox MakeSandbox(const RenderChoice* choice, const std::string& document, const std::string& work,
                    const std::string& gs, const std::string& soffice, unsigned long long disk) {
  Sandbox s;
  // No capabilities inside, also when the service runs as root.
  s.Add({ProfileText("sandbox", "bwrap"), "--unshare-all", "--die-with-parent", "--new-session", "--clearenv",
         "--cap-drop", "ALL"});
  // The system's programs and the renderers' settings, read-only; no other
  // file of the host.
  s.Add({"--ro-bind", "/usr", "/usr", "--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig"});
  for (const char* etc : kEtcShown) s.Add({"--ro-bind-try", etc, etc});
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    char target[PATH_MAX];
    ssize_t n = readlink(top, target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      s.Add({"--symlink", target, top});
    } else if (access(top, F_OK) == 0) {
      s.Add({"--ro-bind", top, top});
    }
  }
  // A private /dev, read-only: its devices work, but nothing can be stored
  // there past the bound of the work folder.
  s.Add({"--proc", "/proc", "--dev", "/dev", "--remount-ro", "/dev"});
  // The job's work folder, of a fixed size, in which /tmp lies too. It comes
  // before the program folders, which may lie below /tmp themselves (a build
  // tree there): they are then shown inside the work folder, behind the link.
  const std::string inside = kInside;
  const std::string temp = inside + "/tmp";
  s.Add({"--size", std::to_string(disk), "--tmpfs", inside, "--dir", temp, "--symlink", temp, "/tmp"});
  // This program and its libraries, and programs the profile names outside
  // the system's folders.
  std::string here = ProgramFolder();
  s.Show(here);
  if (access((here + "/../lib/vaun").c_str(), F_OK) == 0) s.Show(here + "/../lib/vaun");
  for (const std::string& program : {gs, soffice})
    if (program.find('/') != std::string::npos) s.Show(program);
  if (*choice->command) {
    char** parts = nullptr;
    int n = PlatformSplitCommandLine(choice->command, TRUE, &parts);
    if (n > 0 && strchr(parts[0], '/')) s.Show(parts[0]);
    PlatformFreeArgv(parts);
  }
  // The job's own files: the file of its result (in the host's work folder)
  // and its document.
  s.Add({"--bind", work + "/result", kInsideResult, "--ro-bind", document, InsideDocument(document.c_str()),
         "--chdir", inside});
  s.Add({"--setenv", "HOME", inside, "--setenv", "TMPDIR", temp, "--setenv", "TMP", temp, "--setenv", "TEMP", temp,
         "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin", "--setenv", "LANG", "C.UTF-8"});
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = getenv(keep);
    if (value) s.Add({"--setenv", keep, value});
  }
  // Last, the sandbox's own root (a tmpfs without bound) becomes read-only:
  // the work folder is the one place a job can write to.
  s.Add({"--remount-ro", "/"});
  return s;
}

// Hands everything in the file from to put(bytes, length) in turn; 1 when
// all was read and put took it.
template <typename Put>
int CopyFrom(const char* from, Put put) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  int ok = 1;
  char buf[65536];
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = 0;
      break;
    }
    ok = put(buf, static_cast<size_t>(n));
  }
  close(in);
  return ok;
}

// Copies the finished TIFF to the target through a file replacement.
int DeliverFile(const std::string& from, const char* target) {
  FileReplacement r;
  if (!FileReplaceOpen(&r, target, 0)) return 0;
  if (CopyFrom(from.c_str(), [&r](const char* data, size_t n) { return FileReplaceWrite(&r, data, n); }))
    return FileReplaceCommit(&r);
  FileReplaceAbort(&r);
  return 0;
}

// Inside the sandbox: copies the finished TIFF into the result file, which
// is written in place (it is the host's file, bound into the sandbox).
int CopyResult(const char* from, const char* result) {
  int out = open(result, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) return 0;
  int ok = CopyFrom(from, [out](const char* data, size_t n) {
    for (size_t done = 0; done < n;) {
      ssize_t w = write(out, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      done += static_cast<size_t>(w);
    }
    return 1;
  });
  return close(out) == 0 && ok;
}

// Renders the document inside a sandbox of its own and delivers the TIFF to
// the target; 1 when it was delivered. The job is given up as soon as
// stop_fd (-1: none) turns readable.
int RenderJob(const RenderChoice* choice, const char* document, const char* target, int stop_fd) {
  const DWORD start = PlatformRealTickCount();
  // Ghostscript and the job's time limit are the system's one setup.
  const GhostscriptSetup setup = GhostscriptSetupRead();
  const DWORD limit_ms = setup.timeout_ms;
  const std::string& gs = setup.program;
  const int max_pages = ProfileNumber("maxpages", kDefaultMaxPages);
  const std::string soffice = ProfileText("soffice", "soffice");
  const unsigned long long memory = static_cast<unsigned long long>(ProfileNumber("maxmemory", kDefaultMaxMemory))
                                    << 20;
  const unsigned long long disk = static_cast<unsigned long long>(ProfileNumber("maxdisk", kDefaultMaxDisk)) << 20;
  std::string doc = RealPath(document);
  char made[MAX_PATH];
  if (doc.empty() || !FileCreateTempFolder(made, sizeof made, nullptr, "faxjob-")) {
    LogError("faxrender", document, "can't create a work folder");
    return 0;
  }
  const std::string work(made, strlen(made) - 1);
  Sandbox s = MakeSandbox(choice, doc, work, gs, soffice, disk);
  s.Add({"--", ProgramFolder() + "/faxrender", "sandboxed", std::to_string(choice->kind), choice->office_ext,
         std::to_string(max_pages), choice->name, choice->command, InsideDocument(doc.c_str()), kInsideResult,
         std::to_string(memory), std::to_string(disk), gs, soffice});
  // The result's file is made before the sandbox binds it.
  const std::string result = work + "/result";
  const int result_fd = open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int ok = 0;
  if (result_fd >= 0) {
    close(result_fd);
    // The sandbox leads a process group of its own and everything inside
    // ends with it; its messages (standard error) come back for the log.
    ProcessRunOptions options;
    const DWORD spent = PlatformRealTickCount() - start;
    options.timeout_ms = spent < limit_ms ? limit_ms - spent : 0;
    options.own_group = true;
    options.stop_fd = stop_fd;
    options.max_kept = kMaxNotes;
    std::string said;
    const int rc = ProcessRunPiped(s.args, nullptr, nullptr, &said, options);
    if (rc == -1) {
      LogError("faxrender", document, "can't start the sandbox '%s' (%s)", s.args[0].c_str(), strerror(errno));
    } else if (rc == -2) {
      LogError("faxrender", document, "%s stopped after %u s", choice->name, static_cast<unsigned>(limit_ms / 1000));
    } else if (rc == -3) {
      LogNote("faxrender", document, "%s stopped, the job was given up", choice->name);
    }
    ok = rc == 0;
    // The renderers' messages, one log line each: why the job failed, or
    // what it passed over.
    for (size_t at = 0; at < said.size();) {
      size_t end = said.find('\n', at);
      if (end == std::string::npos) end = said.size();
      if (end > at)
        LogLine(ok ? kLogWarning : kLogError, "faxrender", document, "%s", said.substr(at, end - at).c_str());
      at = end + 1;
    }
  } else {
    LogError("faxrender", result.c_str(), "can't create the result file (%s)", strerror(errno));
  }
  if (ok && !StopAsked(stop_fd)) ok = DeliverFile(result, target);
  else ok = 0;
  FileRemoveFolder(work.c_str());
  return ok;
}

// Inside the sandbox: renders the document into the TIFF, messages on
// standard error. No file the job writes may be larger than its room to
// write (a file size limit, which an emulator passes on as it is); memory is
// bounded per program (RenderLimitJob).
int RenderInside(char** argv) {
  RenderNotesToStandardError();
  const unsigned long long disk = strtoull(argv[10], nullptr, 10);
  if (disk > 0) {
    rlimit64 size = {static_cast<rlim64_t>(disk), static_cast<rlim64_t>(disk)};
    if (setrlimit64(RLIMIT_FSIZE, &size) != 0) {
      RenderNote("can't bound the job's files (%s)", strerror(errno));
      return 1;
    }
  }
  RenderLimitJob(kInside, strtoull(argv[9], nullptr, 10));
  RenderSetPrograms(argv[11], argv[12]);
  RenderChoice choice = {};
  choice.kind = atoi(argv[2]);
  StrLCopy(choice.office_ext, argv[3], sizeof choice.office_ext);
  int max_pages = atoi(argv[4]);
  StrLCopy(choice.name, argv[5], sizeof choice.name);
  StrLCopy(choice.command, argv[6], sizeof choice.command);
  if (!RenderDocument(&choice, argv[7], kInsideTiff, max_pages > 0 ? max_pages : kDefaultMaxPages)) return 1;
  if (!CopyResult(kInsideTiff, argv[8])) {
    RenderNote("can't copy the result out of the sandbox (%s)", strerror(errno));
    return 1;
  }
  return 0;
}

// "submit": the job runs as a program of its own ("faxrender job ..."),
// started by the program runner in a session of its own, so the submitter
// (the process that started this one) can go on at once. The job answers on
// the standard output it shares with this process and keeps it until it
// ends.
int Submit(const char* document, const char* target) {
  fflush(stdout);
  ProcessRunOptions options;
  options.own_session = true;
  options.inherit_out = true;
  if (ProcessStart({ProgramFolder() + "/faxrender", "job", document, target}, nullptr, options) < 0) {
    printf("%u\n", kNoService);
  }
  return 0;
}

// SIGTERM asks the job to stop. It is taken from a signalfd rather than by a
// handler, and blocked before any other thread exists, so every thread
// inherits the block: under the user-mode emulator the tests run in, a
// handler returning in a process with several threads resumes with the
// newest thread's thread data (its thread id among them), and a lock the job
// held across the signal could then never be released. The signalfd, or -1
// when there is none (then SIGTERM simply ends the job).
int TakeStopSignal() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  const int stop_fd = signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stop_fd < 0) sigprocmask(SIG_UNBLOCK, &term, nullptr);
  return stop_fd;
}

// The job that "submit" started: answers "0 <job id>" (its process id) when
// it takes the document, else the error code, then renders and delivers.
int Job(const char* document, const char* target, int stop_fd) {
  RenderChoice choice;
  if (access(document, R_OK) != 0) {
    printf("2\n");
    return 0;
  }
  if (!ChooseRenderer(document, &choice)) {
    printf("13\n");
    return 0;
  }
  const int max_jobs = ProfileNumber("maxjobs", kDefaultMaxJobs);
  int place = TakeJobPlace(max_jobs);
  if (place < 0) {
    LogError("faxrender", document, "refused, %d jobs are at work", max_jobs);
    printf("%u\n", ERROR_BUSY);
    return 0;
  }
  printf("0 %d\n", static_cast<int>(getpid()));
  fflush(stdout);
  // Standard output stays the submitter's pipe; nothing else is written there.
  int status_fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  int ok = RenderJob(&choice, document, target, stop_fd);
  if (ok) {
    LogNote("faxrender", document, "job %d rendered as %s to <%s>", static_cast<int>(getpid()), choice.name, target);
  } else {
    LogError("faxrender", document, "job %d could not be rendered as %s", static_cast<int>(getpid()), choice.name);
  }
  LogFlushQueue();
  if (status_fd >= 0) {
    const char* last = ok ? "done\n" : "failed\n";
    ssize_t written = write(status_fd, last, strlen(last));
    (void)written;
    close(status_fd);
  }
  close(place);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 13 && strcmp(argv[1], "sandboxed") == 0) return RenderInside(argv);
  if (argc == 4 && strcmp(argv[1], "job") == 0) {
    const int stop_fd = TakeStopSignal();
    if (ProgramProfileCheck(&kText) >= 0) {
      printf("%u\n", kNoService);
      return 1;
    }
    return Job(argv[2], argv[3], stop_fd);
  }
  if (argc < 2) return ProgramWrongArgument(&kText, "missing command (submit or render)");
  int answered = ProgramStandardOption(&kText, argv[1]);
  if (answered >= 0) return answered;
  bool known = strcmp(argv[1], "submit") == 0 || strcmp(argv[1], "render") == 0;
  if (!known && argv[1][0] == '-') return ProgramWrongArgument(&kText, "unknown option '%s'", argv[1]);
  if (!known) return ProgramWrongArgument(&kText, "unknown command '%s'", argv[1]);
  if (argc < 4) return ProgramWrongArgument(&kText, "%s needs a document and a target path", argv[1]);
  if (argc > 4) return ProgramWrongArgument(&kText, "extra operand '%s'", argv[4]);
  int missing = ProgramProfileCheck(&kText);
  if (missing >= 0) return missing;
  if (strcmp(argv[1], "submit") == 0) return Submit(argv[2], argv[3]);
  RenderChoice choice;
  if (!ChooseRenderer(argv[2], &choice)) {
    fprintf(stderr, "no renderer for %s\n", argv[2]);
    return 2;
  }
  int ok = RenderJob(&choice, argv[2], argv[3], -1);
  fprintf(stderr, "%s: %s\n", choice.name, ok ? "rendered" : "failed");
  return ok ? 0 : 1;
}
