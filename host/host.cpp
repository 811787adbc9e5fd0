#include "host/host.h"

#include <ftw.h>
#include <sys/stat.h>

#include <strings.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/files.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "host/host_internal.h"

namespace {

Host* current_host = nullptr;

template <typename Fn>
Fn ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Slots that only record the call; each answers as a line where nothing happens.
int SlotCheckInterface(HostRecord*, int level, int size) {
  HostTrace(HostFormat("CheckInterface(rec, %d, %d) = 1", level, size));
  return 1;
}
int SlotODBCQuery(HostRecord*, const char* sql) {
  Host* host = HostCurrent();
  int cursor = HostOdbcQuery(host, sql);
  std::string line = "ODBCQuery(rec, " + HostQuote(sql) + HostFormat(") = %d", cursor);
  if (cursor < 0) line += "  -- " + HostDbLastError(host);
  HostTrace(line);
  return cursor;
}
int SlotODBCExec(HostRecord*, const char* sql) {
  Host* host = HostCurrent();
  int ok = HostOdbcExec(host, sql);
  std::string line = "ODBCExec(rec, " + HostQuote(sql) + HostFormat(") = %d", ok);
  if (!ok) line += "  -- " + HostDbLastError(host);
  HostTrace(line);
  return ok;
}
int SlotODBCClose(int cursor) {
  HostOdbcClose(HostCurrent(), cursor);
  HostTrace(HostFormat("ODBCClose(%d)", cursor));
  return 0;
}
const char* SlotODBCGetText(int cursor, const char* column) {
  const char* v = HostOdbcGetText(HostCurrent(), cursor, column);
  HostTrace(HostFormat("ODBCGetText(%d, ", cursor) + HostQuote(column) + ") = " + HostQuote(v));
  return v;
}
const char* SlotODBCGetString(int cursor, const char* column) {
  const char* v = HostOdbcGetText(HostCurrent(), cursor, column);
  HostTrace(HostFormat("ODBCGetString(%d, ", cursor) + HostQuote(column) + ") = " + HostQuote(v));
  return v;
}
int SlotODBCGetInt(int cursor, const char* column) {
  int v = HostOdbcGetInt(HostCurrent(), cursor, column);
  HostTrace(HostFormat("ODBCGetInt(%d, ", cursor) + HostQuote(column) + HostFormat(") = %d", v));
  return v;
}
uint32_t SlotODBCGetTime(int cursor, const char* column) {
  uint32_t v = HostOdbcGetTime(HostCurrent(), cursor, column);
  HostTrace(HostFormat("ODBCGetTime(%d, ", cursor) + HostQuote(column) + HostFormat(") = %u", v));
  return v;
}
int SlotODBCFetch(int cursor) {
  int v = HostOdbcFetch(HostCurrent(), cursor);
  HostTrace(HostFormat("ODBCFetch(%d) = %d", cursor, v));
  return v;
}
void* SlotHostAlloc(int size) {
  Host* host = HostCurrent();
  void* p = size >= 0 ? calloc(1, static_cast<size_t>(size) + 1) : nullptr;
  if (p && host) host->state->allocations.push_back(p);
  HostTrace(HostFormat("HostAlloc(%d) = %s", size, p ? "mem" : "NULL"));
  return p;
}
char* SlotHostStrDup(const char* text) {
  Host* host = HostCurrent();
  char* p = text ? strdup(text) : nullptr;
  if (p && host) host->state->allocations.push_back(p);
  HostTrace("HostStrDup(" + HostQuote(text) + ") = " + (p ? "mem" : "NULL"));
  return p;
}
int SlotStartDialog(const char* caller, const char* module, RequestPacket* packet) {
  Host* host = HostCurrent();
  // A job whose module cannot be started is refused now (0), so the caller
  // keeps it, rather than taken and lost after the pass.
  std::string path, error;
  if (!host || !module || !HostJobModulePath(host, module, &path, &error) || !HostCanLoadModule(path, &error)) {
    HostTrace("StartDialog(" + HostQuote(caller) + ", " + HostQuote(module) + ", packet) = 0  -- " +
              (error.empty() ? std::string("no host") : error));
    return 0;
  }
  {
    HostJob job;
    job.caller = caller ? caller : "";
    job.module = module;
    job.packet = packet;
    // Only the queue module's jobs are marked as queue jobs.
    job.from_queue = strcasecmp(host->state->running_module.c_str(), "jobline.oxd") == 0;
    host->jobs.push_back(job);
  }
  HostTrace("StartDialog(" + HostQuote(caller) + ", " + HostQuote(module) + ", packet) = 1");
  return 1;
}
}  // namespace

Host* HostCurrent() { return current_host; }

bool HostJobModulePath(const Host* host, const std::string& name, std::string* path, std::string* error) {
  // Only a plain file name is taken: the module comes from the module folder.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    *error = "the module name is not a file name";
    return false;
  }
  // Without a module folder the job's module is found as a module named on
  // the command line is (the working folder, beside dialoghost, the
  // installation's library folder).
  *path = HostFindModule(name);
  if (!host->module_folder.empty()) {
    *path = host->module_folder;
    if (path->back() != '/') *path += '/';
    *path += name;
  }
  return true;
}

bool HostCanLoadModule(const std::string& path, std::string* error) {
  LoadedModule m;
  if (!HostLoadModule(path, &m, error)) return false;
  HostUnloadModule(&m);
  return true;
}

void HostActivate(Host* host) {
  current_host = host;
  HostLineSetObserver(host);
}

void HostTrace(const std::string& line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (!current_host) return;
  current_host->transcript.push_back(line);
  if (current_host->echo) {
    fputs(line.c_str(), current_host->echo);
    fputc('\n', current_host->echo);
  }
}

std::string HostQuote(const char* text) {
  if (!text) return "NULL";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void HostInitRecord(HostRecord* rec, const char* dialog_name, const char* called, const char* calling) {
  memset(rec, 0, sizeof *rec);
  StrLCopy(rec->dialog_name, dialog_name ? dialog_name : "", sizeof rec->dialog_name);
  StrLCopy(rec->called_number, called ? called : "", sizeof rec->called_number);
  StrLCopy(rec->calling_number, calling ? calling : "", sizeof rec->calling_number);
  rec->incoming = 1;
  rec->CheckInterface = SlotCheckInterface;
  HostLineSlots(rec);
  rec->ODBCQuery = SlotODBCQuery;
  rec->ODBCExec = SlotODBCExec;
  rec->ODBCClose = SlotODBCClose;
  rec->ODBCGetText = SlotODBCGetText;
  rec->ODBCGetString = SlotODBCGetString;
  rec->ODBCGetInt = SlotODBCGetInt;
  rec->ODBCGetTime = SlotODBCGetTime;
  rec->ODBCFetch = SlotODBCFetch;
  HostMailSlots(rec);
  HostFaxSlots(rec);
  HostDirectorySlots(rec);
  rec->HostAlloc = SlotHostAlloc;
  rec->HostStrDup = SlotHostStrDup;
  rec->StartDialog = SlotStartDialog;
}

namespace {

// Modules are loaded once per process and kept until it exits, as a dialog
// host keeps its modules: every later call and job takes the loaded module.
// Mapping a module afresh for each call costs its load (and its libraries'
// relocations) each time and grows the process under the emulator.
struct ModuleTable {
  std::mutex mu;
  std::map<std::string, HMODULE> loaded;
  ~ModuleTable() {
    for (auto& [path, handle] : loaded) FreeLibrary(handle);
  }
};

ModuleTable& Modules() {
  static ModuleTable table;
  return table;
}

std::atomic<bool> g_keep_modules{true};

}  // namespace

void HostKeepModules(bool keep) { g_keep_modules.store(keep); }

bool HostLoadModule(const std::string& path, LoadedModule* out, std::string* error) {
  *out = LoadedModule{};
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mu);
  const bool keep = g_keep_modules.load();
  auto known = keep ? table.loaded.find(path) : table.loaded.end();
  HMODULE h = known != table.loaded.end() ? known->second : LoadLibraryA(path.c_str());
  if (!h) {
    *error = "cannot load " + path + ": " + PlatformLoadError();
    return false;
  }
  out->handle = h;
  out->path = path;
  out->GetInfo = ExportOf<GetInfoFn>(h, "GetInfo");
  out->Start = ExportOf<StartFn>(h, "Start");
  out->StartRequest = ExportOf<StartFn>(h, "StartRequest");
  const char* missing = !out->GetInfo        ? "GetInfo"
                        : !out->Start        ? "Start"
                        : !out->StartRequest ? "StartRequest"
                                             : nullptr;
  if (missing) {
    *error = path + " is no dialog module: it lacks the export " + missing;
    // Not a module: not kept.
    if (known == table.loaded.end()) FreeLibrary(h);
    *out = LoadedModule{};
    return false;
  }
  if (keep) table.loaded.emplace(path, h);
  return true;
}

void HostUnloadModule(LoadedModule* module) {
  // A kept module stays loaded for the next call and is unloaded at exit;
  // otherwise this load of it ends here.
  if (!g_keep_modules.load() && module->handle) FreeLibrary(module->handle);
  *module = LoadedModule{};
}

std::string HostFormat(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

Host::Host() : state(new HostState) {}

Host::~Host() {
  if (current_host == this) HostActivate(nullptr);
  HostStateReset(this);
  HostFaxRelease(this);
  delete state;
  HostDbClose(this);
}

void HostStateReset(Host* host) {
  HostMailFreeAll(host);
  for (void* p : host->state->allocations) free(p);
  host->state->allocations.clear();
}

namespace {

std::string run_folder;
std::string run_folder_error;

// TMPDIR, else (under a test) the scratch folder of the tests, else /tmp.
const char* RunFolderBase() {
  const char* tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = getenv("VAUN_TEST_TMP");
  if (!tmp || !*tmp) tmp = "/tmp";
  return tmp;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);  // what cannot be removed stays; the rest goes on
  return 0;
}

}  // namespace

std::string HostRunFolder() {
  if (run_folder.empty() && run_folder_error.empty()) {
    const char* tmp = RunFolderBase();
    mkdir(tmp, 0700);
    char made[MAX_PATH];
    if (FileCreateTempFolder(made, sizeof made, tmp, "dialoghost.")) {
      run_folder = made;
      run_folder.pop_back();  // the run folder is named without its '/'
    } else {
      run_folder_error = std::string("cannot make the run folder in TMPDIR=") + tmp + ": " + strerror(errno);
    }
  }
  return run_folder;
}

bool HostRunFolderMake(std::string* error) {
  if (!HostRunFolder().empty()) return true;
  *error = run_folder_error;
  return false;
}

void HostRunFolderRemove() {
  if (run_folder.empty()) return;
  nftw(run_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  run_folder.clear();
  run_folder_error = "the run folder has been removed";
}

std::string HostEnsureFolder(std::string* folder, const char* name) {
  if (folder->empty()) *folder = HostRunFolder() + "/" + name + "/";
  if (folder->back() != '/') *folder += '/';
  for (size_t i = 0; i < folder->size(); ++i) {
    if ((*folder)[i] == '/' && i > 0) mkdir(folder->substr(0, i).c_str(), 0700);
  }
  return *folder;
}

std::string HostModulePath(const char* file) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return file;
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + file;
}

void HostClockSimulate(Host*, int64_t unix_s, const std::string& time_zone) {
  if (!time_zone.empty()) {
    setenv("TZ", time_zone.c_str(), 1);
    tzset();
  }
  PlatformClockSimulate(unix_s * 1000);
}

namespace {}  // namespace

namespace {

// Frees the run's memory from index mark on, except the packets of jobs that
// have not run yet.
void FreeAllocationsFrom(Host* host, size_t mark) {
  std::vector<void*>& list = host->state->allocations;
  std::vector<void*> kept;
  for (size_t i = mark; i < list.size(); ++i) {
    bool pending = false;
    for (const HostJob& j : host->jobs) {
      if (!j.ran && j.packet == list[i]) pending = true;
    }
    if (pending) {
      kept.push_back(list[i]);
    } else {
      free(list[i]);
    }
  }
  list.resize(mark);
  list.insert(list.end(), kept.begin(), kept.end());
}

std::string ModuleFileName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new top-level run frees what the previous one left.
void BeginRun(Host* host) {
  HostActivate(host);
  FreeAllocationsFrom(host, 0);
}

}  // namespace

int HostRunStartRequest(Host* host, const LoadedModule* module, HostRecord* rec) {
  BeginRun(host);
  HostLineBegin(host, rec, host->line);
  host->state->running_module = ModuleFileName(module->path);
  int answer = module->StartRequest(rec);
  HostTrace(HostFormat("StartRequest = %d", answer));
  host->state->rec = nullptr;
  HostRunJobs(host);
  return answer;
}

void HostRunStart(Host* host, const LoadedModule* module, HostRecord* rec) {
  BeginRun(host);
  HostLineBegin(host, rec, host->line);
  host->state->running_module = ModuleFileName(module->path);
  module->Start(rec);
  HostTrace("Start returned");
  HostLineEnd(host);
  host->state->rec = nullptr;
  HostRunJobs(host);
}

int HostRunJobs(Host* host) {
  int count = 0;
  for (size_t i = 0; i < host->jobs.size(); ++i) {
    if (host->jobs[i].ran) continue;
    host->jobs[i].ran = true;
    std::string caller = host->jobs[i].caller;
    std::string name = host->jobs[i].module;
    RequestPacket* packet = host->jobs[i].packet;
    std::string tag = "job " + std::to_string(i + 1) + ": ";
    ++count;
    HostTrace(tag + name + " for " + HostQuote(caller.c_str()));
    size_t mark = host->state->allocations.size();
    std::string path, error;
    if (!HostJobModulePath(host, name, &path, &error)) {
      HostTrace(tag + "refused: " + error);
    } else {
      LoadedModule m;
      if (!HostLoadModule(path, &m, &error)) {
        HostTrace(tag + error);
      } else {
        static HostRecord job_rec;
        HostInitRecord(&job_rec, caller.c_str(), "", "");
        job_rec.incoming = 0;
        job_rec.request = packet;
        if (host->jobs[i].from_queue) job_rec.host_flags |= kHostFlagQueueJob;
        HostState* st = host->state;
        HostRecord* outer = st->rec;
        // A job has no caller (no keys, no hang-up); its outgoing calls and fax
        // sends take the answers of the line that handed it over, going on
        // from where that call (or the job before) left off.
        HostLine job_line;
        job_line.say_ms_per_prompt = st->script.say_ms_per_prompt;
        job_line.make_calls = st->script.make_calls;
        job_line.connects = st->script.connects;
        job_line.fax_sends = st->script.fax_sends;
        size_t used[3] = {st->make_calls_used, st->connects_used, st->fax_sends_used};
        HostLineBegin(host, &job_rec, job_line);
        st->make_calls_used = used[0];
        st->connects_used = used[1];
        st->fax_sends_used = used[2];
        std::string outer_module = st->running_module;
        st->running_module = name;
        m.Start(&job_rec);
        HostLineEnd(host);
        st->running_module = outer_module;
        st->rec = outer;
        HostJob& job = host->jobs[i];
        // The answer is read through request: a module whose packet the host
        // exchanged during SendFax writes its status into a copy of its own.
        const RequestPacket* answer = job_rec.request ? job_rec.request : packet;
        if (answer) {
          job.result = *answer;
          job.status = answer->status;
          if (answer->response_data) job.response = answer->response_data;
        }
        HostUnloadModule(&m);
        HostTrace(tag + "Start returned" + (answer ? HostFormat(", status %d", answer->status) : std::string()) +
                  (job.response.empty() ? "" : ", response " + HostQuote(job.response.c_str())));
      }
    }
    // The job's memory and its packet end with the job.
    std::vector<void*>& list = host->state->allocations;
    for (size_t k = 0; k < mark; ++k) {
      if (list[k] == packet) {
        free(packet);
        list.erase(list.begin() + static_cast<long>(k));
        --mark;
        break;
      }
    }
    FreeAllocationsFrom(host, mark);
    host->jobs[i].packet = nullptr;
  }
  return count;
}

std::string HostRecordFolder(Host* host) {
  // The installed profile is only read, so asking it for the folder writes
  // nothing; any other profile is left to the modules.
  if (host->record_folder.empty() && ProfileInit(nullptr) && ProfileIsInstalled(ProfileGetFilePath())) {
    char folder[MAX_PATH] = "";
    ProfileGetPath("tts", "pcm_record", folder, sizeof folder);
    host->record_folder = folder;
  }
  return HostEnsureFolder(&host->record_folder, "record");
}
