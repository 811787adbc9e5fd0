// COM: per-thread initialisation with its apartment rules, class creation by
// CLSID and IID, reference-counted interfaces, BSTR texts and VARIANT_BOOL.
//
// Only the classes the system uses exist (the firewall's, win_netfw.h). A
// thread must call CoInitializeEx before it creates objects: the first call
// on a thread answers S_OK, a further one in the same mode S_FALSE (each
// successful call needs its CoUninitialize), one in the other mode
// RPC_E_CHANGED_MODE (and needs none). Interfaces are C++ classes whose
// methods answer HRESULTs, as the Windows headers declare them.
#pragma once
#include "platform/win_guid.h"
#include "platform/win_types.h"

typedef GUID CLSID;
typedef GUID IID;
typedef const GUID& REFCLSID;
typedef const GUID& REFIID;

typedef WCHAR OLECHAR;
// A length-prefixed UTF-16 text; the pointer is to its first unit.
typedef OLECHAR* BSTR;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define CLSCTX_INPROC_SERVER 0x1u

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

PLATFORM_API HRESULT CoInitializeEx(LPVOID reserved, DWORD mode);
PLATFORM_API void CoUninitialize(void);
// E_POINTER without out, CLASS_E_NOAGGREGATION with an outer object,
// CO_E_NOTINITIALIZED before CoInitializeEx, REGDB_E_CLASSNOTREG for a class
// that is not there (the firewall's when nftables is missing), E_NOINTERFACE.
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
PLATFORM_API BOOL IsEqualGUID(const GUID& a, const GUID& b);

// NULL text gives NULL; an empty text a valid empty BSTR.
PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
PLATFORM_API void SysFreeString(BSTR text);
PLATFORM_API UINT SysStringLen(BSTR text);
