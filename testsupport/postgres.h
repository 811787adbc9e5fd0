// A private PostgreSQL server for tests: a cluster made with initdb in a
// temporary folder, reached only through a Unix socket in that folder (no TCP
// port), with the database encoding SQL_ASCII so the system's Windows-1252
// texts are stored byte for byte. As root the server runs as an existing
// system user (postgres, else vaun-test2), which owns the folder. It is
// stopped and its folder removed when the object goes away (also when a test
// fails), and by a watchdog when the test process dies without that.
#pragma once
#include <glob.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testsupport/run_command.h"

class PrivatePostgres {
 public:
  ~PrivatePostgres() { Stop(); }

  // Starts the server; false with the reason when it cannot run here.
  bool Start(std::string* why) {
    bin_ = FindBinDir();
    if (bin_.empty()) return Fail(why, "PostgreSQL's server programs (initdb, pg_ctl) are not installed");
    driver_ = FindDriver();
    if (driver_.empty()) return Fail(why, "the 32-bit PostgreSQL ODBC driver (psqlodbca.so) is not installed");
    std::string owner;
    if (geteuid() == 0) {
      for (const char* user : {"postgres", "vaun-test2"}) {
        if (getpwnam(user)) {
          owner = user;
          break;
        }
      }
      if (owner.empty()) return Fail(why, "the server cannot run as root and no user postgres or vaun-test2 exists");
      as_ = "runuser -u " + owner + " -- ";
    }
    char tmpl[] = "/tmp/vaun-pg-XXXXXX";  // short: a socket path has at most 107 bytes
    if (!mkdtemp(tmpl)) return Fail(why, "no folder for the database server");
    dir_ = tmpl;
    if (!owner.empty()) {
      struct passwd* pw = getpwnam(owner.c_str());
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return Fail(why, "cannot hand " + dir_ + " to " + owner);
    }
    int status = -1;
    std::string out = RunCommand(
        as_ + bin_ + "/initdb -D " + dir_ + "/data -U vaun -A trust -E SQL_ASCII --locale=C " + "--no-sync 2>&1",
        &status);
    if (status != 0) return Fail(why, "initdb failed: " + out);
    // The watchdog stops the server once this process is gone, whatever way it ended.
    RunCommand("setsid sh -c 'while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " + as_ +
               bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop; rm -rf " + dir_ +
               "' >/dev/null 2>&1 </dev/null &");
    if (!Resume(&out)) return Fail(why, "the server did not start: " + out);
    return true;
  }

  // Stops the server as an administrator would (its clients lose their
  // connections); its databases stay for Resume.
  void Halt() {
    if (running_) RunCommand(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop >/dev/null 2>&1");
    running_ = false;
  }

  // Starts the server (again); false with the reason.
  bool Resume(std::string* why) {
    int status = -1;
    std::string out = RunCommand(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                                     "/log -w -t 60 -o \"-c listen_addresses='' -k " + dir_ +
                                     " -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c "
                                     "max_connections=60\" start 2>&1",
                                 &status);
    if (status != 0) {
      *why = out + RunCommand("cat " + dir_ + "/log");
      return false;
    }
    running_ = true;
    return true;
  }

  void Stop() {
    if (running_) RunCommand(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m fast stop >/dev/null 2>&1");
    running_ = false;
    if (!dir_.empty()) RunCommand("rm -rf " + dir_);
    dir_.clear();
  }

  // A new empty database; "" with the reason in *error when it cannot be made.
  std::string CreateDatabase(const std::string& name, std::string* error) {
    int status = -1;
    std::string out = RunCommand(bin_ + "/createdb -h " + dir_ + " -U vaun " + name + " 2>&1", &status);
    if (status != 0) {
      *error = "createdb " + name + ": " + out;
      return "";
    }
    return ConnectionString(name);
  }

  // The host's name of a database of the server: "odbc:" and the connection string.
  std::string ConnectionString(const std::string& name) const {
    return "odbc:Driver=" + driver_ + ";Servername=" + dir_ + ";Port=5432;Database=" + name + ";Username=vaun";
  }

  // Runs SQL through the server's own client, psql; its output, rows as a|b|c.
  std::string Psql(const std::string& name, const std::string& sql, int* status = nullptr) const {
    return RunCommand(bin_ + "/psql -X -q -A -t -h " + dir_ + " -U vaun -d " + name + " -c '" + Escaped(sql) + "' 2>&1",
                      status);
  }

 private:
  static std::string Escaped(const std::string& s) {
    std::string q;
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q;
  }
  static std::string FindBinDir() {
    glob_t g;
    std::string found;
    if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      found = g.gl_pathv[g.gl_pathc - 1];
      found = found.substr(0, found.rfind('/'));
    }
    globfree(&g);
    return found;
  }
  static std::string FindDriver() {
    for (const char* p : {"/usr/lib/i386-linux-gnu/odbc/psqlodbca.so", "/usr/lib/odbc/psqlodbca.so"}) {
      if (access(p, R_OK) == 0) return p;
    }
    return "";
  }
  bool Fail(std::string* why, const std::string& text) {
    *why = text;
    Stop();
    return false;
  }

  std::string bin_, driver_, dir_, as_;
  bool running_ = false;
};
