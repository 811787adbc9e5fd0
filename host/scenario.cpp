// Running a scenario of the stand-in host: the prepare step (modules checked,
// profile, folders and seeded database made, clock set), the calls, and the
// report of what changed.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "core/files.h"
#include "core/strutil.h"
#include "host/host_internal.h"
#include "host/scenario.h"
#include "host/scenario_internal.h"

namespace {

// A folder text with "${RUN}" replaced by the run folder.
std::string Expand(const std::string& folder) {
  if (folder.compare(0, strlen(kHostRunVariable), kHostRunVariable) != 0) return folder;
  return HostRunFolder() + folder.substr(strlen(kHostRunVariable));
}

// Writes the scenario's profile (INI) into the run folder and names it in
// VAUN_PROFILE; the record folder of the host and "/record/" of the profile
// are made the same folder.
bool WriteProfile(HostScenario* sc, std::string* path, std::string* error) {
  bool has_record = false;
  for (std::vector<std::string>& e : sc->profile) {
    if (HostScenarioIsFolderKey(e[0], e[1])) {
      e[2] = Expand(e[2]);
      HostEnsureFolder(&e[2], "");
    }
    if (e[0] == "tts" && e[1] == "pcm_record") {
      has_record = true;
      // record_folder, when given, names the folder for both.
      if (sc->record_folder.empty()) {
        sc->record_folder = e[2];
      } else {
        e[2] = sc->record_folder;
        HostEnsureFolder(&e[2], "");
      }
    }
  }
  if (!has_record) {
    std::string folder = Expand(sc->record_folder);
    HostEnsureFolder(&folder, "record");
    sc->record_folder = folder;
    sc->profile.push_back({"tts", "pcm_record", folder});
  }
  std::string text;
  std::vector<std::string> sections;
  for (const std::vector<std::string>& e : sc->profile) {
    bool seen = false;
    for (const std::string& s : sections) seen = seen || s == e[0];
    if (seen) continue;
    sections.push_back(e[0]);
    text += "[" + e[0] + "]\r\n";
    for (const std::vector<std::string>& f : sc->profile) {
      if (f[0] == e[0]) text += f[1] + "=" + f[2] + "\r\n";
    }
  }
  *path = HostRunFolder() + "/vaun.oxp";
  if (!FileWriteAll(path->c_str(), text.data(), static_cast<int>(text.size()))) {
    *error = "cannot write the profile " + *path;
    return false;
  }
  setenv("VAUN_PROFILE", path->c_str(), 1);
  return true;
}

std::string TimeText(int64_t unix_s) {
  SYSTEMTIME st;
  PlatformTimeToSystemTime(unix_s, TRUE, &st);
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
           st.wSecond);
  return buf;
}

// The file of a call's module: a path, a name in the scenario's module
// folder, or a name found as on the command line.
std::string ModulePath(const HostScenario& sc, const HostScenarioCall& call) {
  if (call.module.find('/') != std::string::npos) return call.module;
  if (!sc.module_folder.empty()) return sc.module_folder + call.module;
  return HostFindModule(call.module);
}

// Every module loads before anything is written: a run does not stop half-way
// for a module that is missing. Each distinct module is loaded once for this
// check, however many calls name it.
bool CheckModules(const HostScenario& sc, std::string* error) {
  std::set<std::string> checked;
  for (size_t i = 0; i < sc.calls.size(); ++i) {
    std::string path = ModulePath(sc, sc.calls[i]);
    if (!checked.insert(path).second) continue;
    LoadedModule m;
    std::string err;
    if (!HostLoadModule(path, &m, &err)) {
      *error = "calls[" + std::to_string(i) + "]: " + err;
      return false;
    }
    HostUnloadModule(&m);
  }
  return true;
}

// The seed texts with "${RUN}" replaced, the scenario's folders, and a folder
// per printer named in VAUN_PRINTER_DIR.
void PrepareFolders(HostScenario* sc) {
  for (std::string& seed : sc->seed) {
    for (size_t at = seed.find(kHostRunVariable); at != std::string::npos; at = seed.find(kHostRunVariable, at)) {
      seed.replace(at, strlen(kHostRunVariable), HostRunFolder());
    }
  }
  for (std::string folder : sc->folders) {
    folder = Expand(folder);
    HostEnsureFolder(&folder, "");
  }
  if (!sc->printers.empty()) {
    std::string root = HostRunFolder() + "/printers/";
    HostEnsureFolder(&root, "");
    for (const std::string& name : sc->printers) {
      std::string folder = root + name + "/";
      HostEnsureFolder(&folder, "");
    }
    setenv("VAUN_PRINTER_DIR", root.c_str(), 1);
  }
}

// The host's settings and clock as the scenario gives them.
void PrepareHost(const HostScenario& sc, Host* host) {
  if (sc.real_clock) {
    PlatformClockReal();
  } else {
    HostClockSimulate(host, sc.start_s, sc.zone);
  }
  host->module_folder = sc.module_folder;
  host->record_folder = sc.record_folder;
  host->mail_folder = sc.mail_folder;
  host->directory = sc.directory;
  host->directory_profile = sc.directory_profile;
  host->fax = sc.fax;
}

// Runs call i of the scenario and writes its lines; false with the error when
// its module or its fax cannot be had. The packets of requests live as long
// as the run (jobs may use them after the call).
bool RunCall(const HostScenario& sc, size_t i, Host* host, FILE* out,
             std::vector<std::unique_ptr<RequestPacket>>* packets, std::string* error) {
  const HostScenarioCall& call = sc.calls[i];
  if (call.advance_ms > 0) {
    if (PlatformClockIsSimulated()) {
      PlatformClockAdvance(call.advance_ms);
    } else {
      Sleep(static_cast<DWORD>(call.advance_ms));
    }
  }
  std::string path = ModulePath(sc, call);
  LoadedModule m;
  std::string err;
  if (!HostLoadModule(path, &m, &err)) {
    *error = "calls[" + std::to_string(i) + "]: " + err;
    return false;
  }
  static HostRecord rec;
  HostInitRecord(&rec, m.GetInfo(nullptr), "", "");
  HostScenarioApplyRecord(&rec, call.record);
  RequestPacket* packet = nullptr;
  if (call.has_request) {
    packets->push_back(std::make_unique<RequestPacket>());
    packet = packets->back().get();
    memset(packet, 0, sizeof *packet);
    HostScenarioApplyRequest(packet, call.request);
    packet->data = call.request_data.empty() ? nullptr : call.request_data.data();
    packet->content_size = static_cast<int32_t>(call.request_data.size());
    packet->ip_address = call.request_address;
    rec.request = packet;
  }
  host->line = call.line;
  if (call.has_fax) {
    std::string document = call.fax_pages ? HostFaxDrawPages(call.fax_pages) : call.fax_document;
    HostActivate(host);
    if (!HostFaxReceive(host, &rec, document, &err)) {
      *error = "calls[" + std::to_string(i) + "].fax: " + err;
      HostUnloadModule(&m);
      return false;
    }
    // A slot the scenario names itself wins (a test of a wrong slot).
    HostScenarioApplyRecord(&rec, call.record);
  }
  int cursors_before = HostDbOpenCursors(host);
  fprintf(out, "\n== call %zu: %s (%s) at %s, called %s, calling %s\n", i + 1, m.path.c_str(), call.run.c_str(),
          TimeText(PlatformTimeNow()).c_str(), HostQuote(rec.called_number).c_str(),
          HostQuote(rec.calling_number).c_str());
  if (call.run == "start") {
    HostRunStart(host, &m, &rec);
  } else {
    int answer = HostRunStartRequest(host, &m, &rec);
    if (call.run == "call") {
      if (answer == 2) {
        // A call-back: the incoming call ends here, and Start runs for the
        // same caller as the call the module places itself.
        fprintf(out, "-- the host ends the incoming call and runs Start for the call-back (incoming 0)\n");
        HostInitRecord(&rec, m.GetInfo(nullptr), "", "");
        HostScenarioApplyRecord(&rec, call.record);
        rec.incoming = 0;
        rec.request = packet;
      }
      HostRunStart(host, &m, &rec);
    }
  }
  std::string after =
      HostFormat("-- after the call: call_ended %d, line_result 0x%04X", rec.call_ended, rec.line_result);
  if (rec.request) after += HostFormat(", request status %d, progress %d", rec.request->status, rec.request->progress);
  if (rec.request && rec.request->response_data) after += ", response " + HostQuote(rec.request->response_data);
  int open_cursors = HostDbOpenCursors(host);
  if (open_cursors > cursors_before) after += HostFormat(", %d cursors not closed", open_cursors - cursors_before);
  fprintf(out, "%s\n", after.c_str());
  HostFaxRelease(host);
  HostUnloadModule(&m);
  return true;
}

// What the run left: the rows changed since before, the mails spooled, the
// jobs run, and where the recordings are.
void Report(Host* host, HostDbWatch watch, FILE* out) {
  fprintf(out, "\n== rows changed\n");
  std::vector<std::string> changed = HostDbChanges(host);
  for (const std::string& line : changed) fprintf(out, "%s\n", line.c_str());
  if (watch == HostDbWatch::kNone) {
    fprintf(out, "(not compared: --rows-changed compares every table before and after the run)\n");
  } else if (changed.empty()) {
    fprintf(out, "(none)\n");
  }
  fprintf(out, "\n== mails spooled\n");
  if (host->mails.empty()) fprintf(out, "(none)\n");
  for (const HostMail& mail : host->mails) {
    fprintf(out, "%s  to %s, subject %s\n", mail.path.c_str(), HostQuote(mail.to.c_str()).c_str(),
            HostQuote(mail.subject.c_str()).c_str());
  }
  fprintf(out, "\n== jobs run\n");
  if (host->jobs.empty()) fprintf(out, "(none)\n");
  for (size_t i = 0; i < host->jobs.size(); ++i) {
    const HostJob& j = host->jobs[i];
    fprintf(out, "%zu: %s for %s: %s\n", i + 1, j.module.c_str(), HostQuote(j.caller.c_str()).c_str(),
            j.ran ? HostFormat("status %d", j.status).c_str() : "not run");
  }
  if (!host->record_folder.empty()) fprintf(out, "\nrecordings in %s\n", host->record_folder.c_str());
}

}  // namespace

bool HostDbOpenSeeded(Host* host, const std::string& path, const std::vector<HostSeedScript>& scripts,
                      std::string* error) {
  auto seed = [&](std::string* fault) {
    if (scripts.empty()) return true;
    std::string err;
    bool ok = HostDbExecScript(host, "BEGIN", &err);
    for (size_t i = 0; ok && i < scripts.size(); ++i) {
      if (!HostDbExecScript(host, scripts[i].sql, &err)) {
        err = scripts[i].name + ": " + err;
        ok = false;
      }
    }
    if (ok) ok = HostDbExecScript(host, "COMMIT", &err);
    if (!ok) {
      std::string ignored;
      HostDbExecScript(host, "ROLLBACK", &ignored);
      *fault = "cannot seed the database " + HostDbDisplayName(path) + ": " + err;
    }
    return ok;
  };
  return HostDbOpenFilled(host, path, seed, error);
}

bool HostScenarioRun(const HostScenario& scenario, const std::string& db_path, FILE* to, std::string* error) {
  HostScenario sc = scenario;
  sc.record_folder = Expand(sc.record_folder);
  sc.mail_folder = Expand(sc.mail_folder);
  sc.module_folder = Expand(sc.module_folder);
  if (!CheckModules(sc, error)) return false;
  std::string profile;
  if (sc.has_profile && !WriteProfile(&sc, &profile, error)) return false;
  Host host;
  std::string db = db_path.empty() ? sc.database : db_path;
  PrepareFolders(&sc);
  // The seed goes in whole or not at all: the seed files first, then the
  // scenario's own texts.
  std::vector<HostSeedScript> scripts = sc.seed_files;
  for (size_t i = 0; i < sc.seed.size(); ++i) scripts.push_back({"seed[" + std::to_string(i) + "]", sc.seed[i]});
  if (!HostDbOpenSeeded(&host, db, scripts, error)) return false;
  PrepareHost(sc, &host);

  // From here on everything is written through the UTF-8 transcript stream.
  FILE* utf8 = HostUtf8Open(to);
  FILE* out = utf8 ? utf8 : to;
  host.echo = out;
  fprintf(out, "== scenario %s\n", sc.name.empty() ? sc.path.c_str() : sc.name.c_str());
  fprintf(out, "   clock %s, database %s\n",
          sc.real_clock ? "real" : (TimeText(sc.start_s) + " " + sc.zone + ", simulated").c_str(),
          HostDbDisplayName(db).c_str());
  if (!profile.empty()) fprintf(out, "   profile %s\n", profile.c_str());
  HostDbWatch watch = HostDbWatchChanges(&host, sc.copy_all_rows);
  std::vector<std::unique_ptr<RequestPacket>> packets;
  bool ok = true;
  for (size_t i = 0; i < sc.calls.size() && ok; ++i) ok = RunCall(sc, i, &host, out, &packets, error);
  host.echo = nullptr;
  Report(&host, watch, out);
  if (utf8) fclose(utf8);
  fflush(to);
  HostActivate(nullptr);
  return ok;
}
