// logprobe.oxd: a dialog module that only logs, to show where a module's
// lines land inside its host.
#include <cstdint>

#include "core/log.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT const char* GetInfo(uint32_t* info) {
  if (info) *info = 0;
  return "log probe";
}

PROBE_EXPORT int StartRequest(void*) {
  LogWrite("log probe: StartRequest");
  return 0;
}

PROBE_EXPORT int Start(void*) {
  LogWrite("log probe: Start");
  return 0;
}
