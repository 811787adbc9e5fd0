// Fax receiving: takes faxes for the contacts that own the called numbers.
#include "runtime/hostrec.h"
#include "runtime/module.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxempfang";
constexpr uint32_t kInfoWord = 0x00084252;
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
