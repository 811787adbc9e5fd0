// COM's per-thread state, class creation and BSTR texts.
#include <cstdlib>
#include <cstring>

#include "platform/win_com.h"
#include "platform/win_error.h"
#include "platform/win_netfw_internal.h"

namespace {

// The thread's COM mode and how many successful CoInitializeEx calls still
// wait for their CoUninitialize.
thread_local DWORD com_mode = 0;
thread_local unsigned com_count = 0;

bool Apartment(DWORD mode) { return (mode & COINIT_APARTMENTTHREADED) != 0; }

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD mode) {
  if (reserved || (mode & ~(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | 0x8u /* speed over memory */)))
    return E_INVALIDARG;
  if (com_count == 0) {
    com_mode = mode;
    com_count = 1;
    return S_OK;
  }
  if (Apartment(com_mode) != Apartment(mode)) return RPC_E_CHANGED_MODE;
  ++com_count;
  return S_FALSE;
}

void CoUninitialize(void) {
  if (com_count > 0) --com_count;
}

BOOL IsEqualGUID(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (com_count == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return NetFwCreateInstance(clsid, iid, out);
}

// The length in bytes sits in the four bytes before the text.
BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  if (n > 0x3FFFFFF0u) return nullptr;
  char* block = static_cast<char*>(malloc(4 + (n + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t bytes = static_cast<uint32_t>(n * sizeof(OLECHAR));
  memcpy(block, &bytes, 4);
  BSTR s = reinterpret_cast<BSTR>(block + 4);
  memcpy(s, text, (n + 1) * sizeof(OLECHAR));
  return s;
}

void SysFreeString(BSTR text) {
  if (text) free(reinterpret_cast<char*>(text) - 4);
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  memcpy(&bytes, reinterpret_cast<char*>(text) - 4, 4);
  return bytes / sizeof(OLECHAR);
}
