// Class objects and creation through the registry: CoGetClassObject and
// CoCreateInstance find a class in the process's own class table or under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value is the
// full path of the library that serves it.
//
//   IClassFactory* factory;
//   CoGetClassObject(CLSID_Thing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, (void**)&factory);
//   factory->CreateInstance(nullptr, IID_IThing, (void**)&thing);
//
// The library is loaded once by its full path (LoadLibraryExW with
// LOAD_WITH_ALTERED_SEARCH_PATH) and asked for the class object through its
// exported DllGetClassObject; CoFreeUnusedLibraries frees the libraries
// whose DllCanUnloadNow answers S_OK. CoCreateInstance makes the object in
// the apartment its ThreadingModel asks for (apartment.h); a caller in
// another apartment gets a proxy.
// Aggregation is the class's decision: the outer unknown is passed on.
//
// Contexts are tried nearest first: in process when the context allows it
// and the class is there, then CLSCTX_LOCAL_SERVER, which the surrogate
// serves for a class whose AppID enables it (surrogate.h); the caller gets a
// proxy of the object in that process, and an outer unknown is refused.
#pragma once

#include "platform/com/com_runtime.h"  // CoCreateInstance, CLSCTX_
#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

struct COSERVERINFO;

// REGDB_E_CLASSNOTREG for a class neither table nor registry knows, or one
// registered only for a context not asked for; the surrogate's failures
// (surrogate.h) for a local server; the load's error as an
// HRESULT when the library cannot be loaded; CO_E_ERRORINDLL when it does not
// export DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD class_context, COSERVERINFO* server, REFIID iid, LPVOID* object);
void CoFreeUnusedLibraries();

namespace platform::com {
// The ThreadingModel value registered for a class served by a library ("",
// "Apartment", "Free", "Both"...); false (and `model` untouched) for a class
// not loaded from the registry.
bool RegisteredThreadingModel(REFCLSID clsid, std::u16string* model);
// How many libraries class creation holds loaded.
int LoadedServerCountForTesting();
}  // namespace platform::com
