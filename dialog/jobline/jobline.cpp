// The fax send queue: hands due queue rows to the fax sending module.
#include "runtime/hostrec.h"
#include "runtime/module.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxwarteschlange";
constexpr uint32_t kInfoWord = 0x00002810;
}  // namespace

VAUN_MODULE_EXPORT const char* GetInfo(uint32_t* info) {
  if (info) *info = kInfoWord;
  return kDisplayName;
}

VAUN_MODULE_EXPORT int StartRequest(HostRecord* rec) {
  (void)rec;
  return 0;
}

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  return 0;
}
