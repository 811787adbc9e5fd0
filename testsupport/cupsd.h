// A private CUPS print server for tests: its own configuration, spool and
// log folders, listening only on a Unix socket of its own; nothing of the
// machine's print system is read or touched. Printers write each job into a
// file through CUPS's file device, so a test can read what a printer got.
// The server is stopped when the object goes away, also when a test fails.
#pragma once
#include <cups/cups.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

class PrivateCupsd {
 public:
  ~PrivateCupsd() { Stop(); }

  // Starts the server; false with the reason when it cannot run here. Makes
  // the server's socket this process's print server (CUPS_SERVER).
  bool Start(std::string* why) {
    if (geteuid() != 0) return Fail(why, "the print server's filters run as lp: needs root");
    if (access("/usr/sbin/cupsd", X_OK) != 0) return Fail(why, "/usr/sbin/cupsd is not installed");
    char tmpl[] = "/tmp/vaun-cupsd-XXXXXX";  // short: a socket path has at most 107 bytes
    if (!mkdtemp(tmpl)) return Fail(why, "no folder for the print server");
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);  // the filters (user lp) read the spool below it
    for (const char* sub : {"/spool", "/spool/tmp", "/cache", "/state", "/out"}) mkdir((dir_ + sub).c_str(), 0755);
    chmod((dir_ + "/out").c_str(), 0777);
    socket_ = dir_ + "/cups.sock";
    testsupport::WriteText(dir_ + "/cupsd.conf", "Listen " + socket_ +
                                        "\nLogLevel info\nBrowsing No\nDefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        "</Policy>\n");
    testsupport::WriteText(dir_ + "/cups-files.conf",
              "ServerRoot " + dir_ + "\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ + "/spool/tmp\nCacheDir " +
                  dir_ + "/cache\nStateDir " + dir_ + "/state\nAccessLog " + dir_ + "/access_log\nErrorLog " + dir_ +
                  "/error_log\nPageLog " + dir_ + "/page_log\nPrintcap " + dir_ + "/printcap\nFileDevice Yes\n");
    std::string pid = RunCommand("/usr/sbin/cupsd -f -c " + dir_ + "/cupsd.conf -s " + dir_ + "/cups-files.conf >" +
                                 dir_ + "/stdout 2>&1 & echo $!");
    pid_ = atoi(pid.c_str());
    // Instances' options are saved in $HOME/.cups/lpoptions: a home of the
    // test process's own keeps them from the user's (the client library
    // reads HOME once per process).
    const char* tmp = getenv("TMPDIR");
    home_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/cups-home-" + std::to_string(getpid());
    mkdir(home_.c_str(), 0700);
    mkdir((home_ + "/.cups").c_str(), 0700);
    RunCommand("rm -f '" + home_ + "/.cups/lpoptions'");
    setenv("HOME", home_.c_str(), 1);
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(socket_.c_str());  // the client library keeps the server it found first
    for (int i = 0; i < 200; i++) {
      int status = -1;
      RunCommand(Env() + "lpstat -r >/dev/null 2>&1", &status);
      if (status == 0) return true;
      usleep(50000);
    }
    std::string log = RunCommand("cat " + dir_ + "/stdout " + dir_ + "/error_log 2>/dev/null | tail -5");
    Stop();
    return Fail(why, "the print server did not start: " + log);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && kill(pid_, 0) == 0; i++) usleep(50000);
      pid_ = 0;
    }
    if (!dir_.empty()) RunCommand("rm -rf '" + dir_ + "' '" + home_ + "'");
    dir_.clear();
  }

  // Adds an enabled queue whose device writes each job to OutFile(name).
  // A loaded machine's server may still refuse a connection now and then
  // just after it answered lpstat ("Unable to connect to server"): the queue
  // is asked for again a few times before the test fails.
  bool AddPrinter(const std::string& name) {
    std::string said;
    for (int attempt = 0; attempt < 20; attempt++) {
      int status = -1;
      said = RunCommand(Env() + "lpadmin -p " + name + " -E -v file://" + OutFile(name) +
                            " -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd -o PageSize=A4 2>&1",
                        &status);
      if (status == 0) return true;
      if (said.find("Unable to connect") == std::string::npos) break;
      usleep(100000);
    }
    fprintf(stderr, "lpadmin: %s\n", said.c_str());
    return false;
  }
  std::string OutFile(const std::string& printer) const { return dir_ + "/out/" + printer + ".pdf"; }

  // Runs one of CUPS's command-line tools against this server.
  std::string Tool(const std::string& command, int* status = nullptr) const {
    return RunCommand(Env() + command + " 2>&1", status);
  }
  // Waits until no job of the server is pending or processing.
  bool WaitIdle() const {
    for (int i = 0; i < 400; i++) {
      if (Tool("lpstat -o").empty()) return true;
      usleep(50000);
    }
    return false;
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string Env() const { return "HOME='" + home_ + "' CUPS_SERVER='" + socket_ + "' "; }
  static bool Fail(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
  }
  std::string dir_, socket_, home_;
  int pid_ = 0;
};
