// Fax sending: authenticates the sender and sends, queues or mails a fax.
#include "runtime/hostrec.h"
#include "runtime/module.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxversand";
constexpr uint32_t kInfoWord = 0x00304612;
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
