// What the parts of the host share beyond host.h: the state of a run.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

struct HostMailPart;
struct HostMailObject;

struct HostState {
  std::recursive_mutex mu;               // guards the line state
  std::thread::id run_thread;            // the thread that runs the module
  HostLine script;                       // the line script of the running call
  std::vector<HostTimedKey> timed_keys;  // its keys in time order
  HostRecord* rec = nullptr;             // the record of the running call
  std::string running_module;            // file name of the module whose Start runs
  int64_t call_begin_ms = 0;             // platform clock when the call began
  std::string keys;                      // keys pressed and not yet taken
  size_t next_timed_key = 0;             // index into line.keys of the next key to come
  bool hung_up = false;                  // the caller's hang-up has happened
  size_t recordings_used = 0;
  size_t make_calls_used = 0;
  size_t connects_used = 0;
  size_t fax_sends_used = 0;
  int64_t say_queued_ms = 0;  // output queued and not yet waited for
  // The recording in progress.
  bool recording = false;
  int64_t record_begin_ms = 0;
  int record_speech_ms = 0;
  std::string record_file;
  // Memory handed out by HostAlloc and HostStrDup; freed when the run ends.
  std::vector<void*> allocations;
  // Mail objects that are not freed yet.
  std::vector<HostMailObject*> mail_objects;
  int mail_counter = 0;
  int fax_file_counter = 0;
};

// The call on rec begins now with the given line script.
void HostLineBegin(Host* host, HostRecord* rec, const HostLine& line);
// The module has returned: a recording still open is ended with the call and
// written.
void HostLineEnd(Host* host);
// Lets the platform clock's sleeps bring host's line up to date (NULL: none).
void HostLineSetObserver(Host* host);
// Puts the line slots into the record.
void HostLineSlots(HostRecord* rec);
// Puts the mail slots into the record; frees the mail objects not freed.
void HostMailSlots(HostRecord* rec);
void HostMailFreeAll(Host* host);
// Put the fax and the directory slots into the record.
void HostFaxSlots(HostRecord* rec);
void HostDirectorySlots(HostRecord* rec);
// Brings the line up to the current time: keys that have come, the caller's
// hang-up, the silence of a recording. Called by every line slot and by the
// clock's observer.
void HostLineCatchUp(Host* host);
// Frees the run's memory and open mail objects.
void HostStateReset(Host* host);
// The file of a module that StartDialog names (a plain file name, from the
// module folder or found as HostFindModule finds it); false with the reason.
bool HostJobModulePath(const Host* host, const std::string& name, std::string* path, std::string* error);
// True when the module loads and has its exports (it is unloaded again).
bool HostCanLoadModule(const std::string& path, std::string* error);
std::string HostFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
