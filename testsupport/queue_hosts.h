// dialoghost processes around one queued fax job: a folder with the outgoing
// fax folder and the hosts' scenario files, the job stored through outdial,
// and hosts of jobline passes, each run in a time zone of its own.
#pragma once
#include <unistd.h>

#include <string>

#include "testsupport/paths.h"
#include "testsupport/run_command.h"
#include "testsupport/shell_files.h"

struct QueueHosts {
  std::string dir;  // ends in '/'
  std::string db;   // the --db of every host

  QueueHosts(const std::string& name, const std::string& database) {
    dir = ScratchDir(name) + "/";
    db = database.empty() ? dir + "vaun.db" : database;
    RunCommand("mkdir -p " + Quote(dir + "fax.out"));
  }

  std::string Profile() const { return R"("profile": {"spool": {"fax.out": ")" + dir + R"(fax.out/"}})"; }

  // Seeds the database and stores the job "job-1" through outdial, mailed to
  // eva@example.org when sent. The run's output; *rc its exit code.
  std::string Store(int* rc) {
    WriteText(dir + "queue.json", R"({"clock": "real", )" + Profile() + R"(, "seed": [
        "INSERT INTO account VALUES ('u-eva', 'Eva Brandt', 'eva', 'Geheim1', 'yes', 'yes', 'no', 'no');",
        "INSERT INTO config VALUES ('number_prefix', '0', '');",
        "INSERT INTO config VALUES ('number_cc_prefix', '00', '');"],
      "calls": [{"module": "outdial.oxd", "run": "start",
        "request": {"version": 32, "authType": 1, "user": "eva", "pass": "Geheim1", "options": "0x22",
                    "guid": "job-1", "RepeatMax": 3, "RepeatAfter": 10, "email": "eva@example.org",
                    "target_id": "0301234", "source_id": "0409876", "data_pages": 1}}]})");
    return Run("queue", "TZ=UTC", rc);
  }

  // A host of one queue pass whose line sends each fax in send_ms, and with
  // again_after_ms > 0 a second pass that long after the first; clock is the
  // scenario's clock entry. Its mails go to <name>.mail/.
  void WriteHost(const std::string& name, const std::string& clock, int send_ms, int again_after_ms = 0) const {
    std::string calls = R"({"module": "jobline.oxd", "run": "start", "line": {"fax_sends": [{"result": 1,
        "duration_ms": )" + std::to_string(send_ms) + "}]}}";
    if (again_after_ms > 0) {
      calls += R"(, {"module": "jobline.oxd", "run": "start", "advance_ms": )" + std::to_string(again_after_ms) + "}";
    }
    WriteText(dir + name + ".json", "{" + clock + ", " + Profile() + R"(, "mail_folder": ")" + dir + name +
                                        R"(.mail/", "calls": [)" + calls + "]}");
  }

  std::string Command(const std::string& name, const std::string& env) const {
    return env + " TMPDIR=" + Quote(dir) + " " + Quote(testsupport::ProductDir() + "/dialoghost") + " run " +
           Quote(dir + name + ".json") + " --db " + Quote(db);
  }
  std::string Run(const std::string& name, const std::string& env, int* rc) const {
    return RunCommand(Command(name, env) + " 2>&1", rc);
  }
  // Starts the host in the background: its output goes to <name>.out, its
  // exit code to <name>.rc.
  void Launch(const std::string& name, const std::string& env) const {
    RunCommand("(" + Command(name, env) + " >" + Quote(dir + name + ".out") + " 2>&1; echo $? >" +
               Quote(dir + name + ".rc") + ") >/dev/null 2>&1 &");
  }
  // Waits up to two minutes for the host started by Launch to end.
  bool Finished(const std::string& name) const {
    for (int i = 0; i < 1200; ++i) {
      if (!ReadFile(dir + name + ".rc").empty()) return true;
      usleep(100 * 1000);
    }
    return false;
  }
};
