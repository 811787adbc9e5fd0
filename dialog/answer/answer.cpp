// The voice mailbox: callers leave messages, owners hear and manage them by PIN.
#include "runtime/hostrec.h"
#include "runtime/module.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Voicemail";
constexpr uint32_t kInfoWord = 0x0002421A;
}  // namespace

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_EXPORT int StartRequest(HostRecord* rec) {
  (void)rec;
  return 0;
}

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  return 0;
}
