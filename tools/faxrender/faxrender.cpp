// faxrender: the renderer of the local fax service (platform/win_fax.h).
//
//   faxrender submit <document> <recipient path>
//       What FaxSendDocumentA starts for a job. Chooses the renderer by the
//       document's content and answers on standard output at once: "0 <job
//       id>" when it takes the job, else the Windows error code (13, no
//       renderer for this document; 2, no such file). Then it renders in a
//       process of its own, without network, and delivers the fax TIFF.
//   faxrender render <document> <tiff path>
//       The same rendering in the foreground, for trying a renderer out;
//       exit code 0 when the TIFF was written.
//
// The TIFF is written beside the recipient path under a temporary name and
// renamed over it only when complete, so a reader of that path never sees
// part of a fax and a failed job leaves nothing there. Every job ends with a
// line in faxrender.log.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "tools/cmdline/cmdline.h"
#include "tools/faxrender/render.h"

namespace {

const ProgramText kText = {"faxrender", "submit DOCUMENT RECIPIENT-PATH\nrender DOCUMENT TIFF-PATH",
                           "The renderer of the local fax service: turns a document (PDF, PostScript, an\n"
                           "office document, a picture or plain text) into a fax TIFF.\n"
                           "\n"
                           "  submit   what the fax service starts for a job: answers \"0 <job id>\" on\n"
                           "           standard output when it takes the job, else a Windows error code\n"
                           "           (13 no renderer for the document, 2 no such file), then renders in\n"
                           "           the background and moves the TIFF to RECIPIENT-PATH when complete;\n"
                           "           each job ends with a line in faxrender.log\n"
                           "  render   the same rendering in the foreground, for trying a renderer out\n"
                           "  --help, --version  this text; the version\n"
                           "\n"
                           "Exit codes: submit 0 (the answer tells the outcome); render 0 rendered, 1 failed,\n"
                           "2 no renderer for the document; 2 wrong arguments.\n"};

// The job's temporary file, removed when the job is stopped from outside.
char part_path[4096];

void StopJob(int) {
  if (part_path[0]) unlink(part_path);
  _exit(3);
}

// Takes the process off the network: a network namespace of its own (only
// a loopback device, down). 1 when that worked.
int LeaveNetwork() {
  if (unshare(CLONE_NEWNET) == 0) return 1;
  // Without the right to do so, a user namespace of its own grants it.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 0;
  char map[64];
  snprintf(map, sizeof map, "%u %u 1\n", uid, uid);
  FILE* f = fopen("/proc/self/uid_map", "w");
  if (f) {
    fputs(map, f);
    fclose(f);
  }
  f = fopen("/proc/self/setgroups", "w");
  if (f) {
    fputs("deny\n", f);
    fclose(f);
  }
  snprintf(map, sizeof map, "%u %u 1\n", gid, gid);
  f = fopen("/proc/self/gid_map", "w");
  if (f) {
    fputs(map, f);
    fclose(f);
  }
  return 1;
}

// Renders into "<target>.<pid>.part" and renames that over the target.
int Deliver(const RenderChoice* choice, const char* document, const char* target, int network_private) {
  int n = snprintf(part_path, sizeof part_path, "%s.%d.part", target, static_cast<int>(getpid()));
  if (n <= 0 || n >= static_cast<int>(sizeof part_path)) {
    part_path[0] = 0;
    LogWrite("fax job: recipient path too long <%s>", target);
    return 0;
  }
  int ok = RenderDocument(choice, document, part_path, network_private);
  if (ok && rename(part_path, target) != 0) {
    LogWrite("fax job: can't move the fax into place at <%s> (%s)", target, strerror(errno));
    ok = 0;
  }
  unlink(part_path);  // nothing there after a rename; the remains of a failure
  part_path[0] = 0;
  return ok;
}

int Submit(const char* document, const char* target) {
  // The job runs in a child of its own session, so the submitter (the
  // process that started this one) can go on at once; the child answers on
  // the inherited standard output and then lets go of it.
  fflush(stdout);
  pid_t job = fork();
  if (job < 0) {
    printf("1060\n");
    return 0;
  }
  if (job > 0) return 0;
  setsid();
  RenderChoice choice;
  if (access(document, R_OK) != 0) {
    printf("2\n");
    return 0;
  }
  if (!ChooseRenderer(document, &choice)) {
    printf("13\n");
    return 0;
  }
  printf("0 %d\n", static_cast<int>(getpid()));
  fflush(stdout);
  if (!freopen("/dev/null", "w", stdout)) fclose(stdout);
  int network_private = LeaveNetwork();
  struct sigaction stop = {};
  stop.sa_handler = StopJob;
  sigaction(SIGTERM, &stop, nullptr);
  int ok = Deliver(&choice, document, target, network_private);
  if (ok) {
    LogWrite("fax job %d: <%s> rendered as %s to <%s>", static_cast<int>(getpid()), document, choice.name, target);
  } else {
    LogWrite("fax job %d: <%s> could not be rendered as %s", static_cast<int>(getpid()), document, choice.name);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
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
  int ok = Deliver(&choice, argv[2], argv[3], LeaveNetwork());
  fprintf(stderr, "%s: %s\n", choice.name, ok ? "rendered" : "failed");
  return ok ? 0 : 1;
}
