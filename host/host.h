// The stand-in dialog host: loads dialog modules, fills host records, answers
// every service slot and keeps a transcript of the slot calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "runtime/hostrec.h"

typedef const char* (*GetInfoFn)(uint32_t* info);
typedef int (*StartFn)(HostRecord* rec);

// A loaded dialog module.
struct LoadedModule {
  HMODULE handle = nullptr;
  GetInfoFn GetInfo = nullptr;
  StartFn Start = nullptr;
  StartFn StartRequest = nullptr;
  std::string path;
};

// Loads a module and resolves its three exports. On failure returns false and
// puts a readable reason into error.
bool HostLoadModule(const std::string& path, LoadedModule* out, std::string* error);
void HostUnloadModule(LoadedModule* module);

// The host's state for one run. One host is active per process at a time: the
// slots without a record argument reach it through HostCurrent().
struct Host {
  std::vector<std::string> transcript;
};

Host* HostCurrent();
void HostActivate(Host* host);

// Fills a zeroed record with every slot of the host.
void HostInitRecord(HostRecord* rec, const char* dialog_name, const char* called, const char* calling);
// Appends one line to the current host's transcript.
void HostTrace(const std::string& line);
// A text argument as the transcript shows it: quoted, or NULL.
std::string HostQuote(const char* text);
