// Interface pointers handed between threads: streams, IMarshal, the
// free-threaded marshaler and the global interface table.
//
// Marshalling an interface within the process (MSHCTX_INPROC) records the object's
// apartment with the pointer: a reader in the same apartment gets the
// pointer, one in another apartment a proxy whose calls run in the object's
// (apartment.h). An object that aggregates the free-threaded marshaler is
// handed on as the pointer itself, whoever reads it. The global interface
// table keeps each entry's apartment the same way.
//
// Marshalled for another process (MSHCTX_LOCAL or MSHCTX_NOSHAREDMEM), the
// interface is exported by this process's object exporter and the stream
// holds a reference to it, with one reference on the object for its reader:
// reading it in another process gives a proxy whose calls run here, in the
// object's apartment; reading it here gives the object itself.
// CoReleaseMarshalData gives back a reference that is not read. The
// free-threaded marshaler hands such a context to the standard marshaling.
//
//   IStream* s;
//   CoMarshalInterThreadInterfaceInStream(IID_IThing, thing, &s);
//   ... on another thread:
//   CoGetInterfaceAndReleaseStream(s, IID_IThing, (void**)&thing);
//
//   IGlobalInterfaceTable* git;
//   CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
//                    IID_IGlobalInterfaceTable, (void**)&git);
//   git->RegisterInterfaceInGlobal(thing, IID_IThing, &cookie);
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_StdMarshal = {0x00000017, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_InProcFreeMarshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD MSHCTX_LOCAL = 0;
inline constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
inline constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
inline constexpr DWORD MSHCTX_INPROC = 3;
inline constexpr DWORD MSHLFLAGS_NORMAL = 0;
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);

struct IStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
};

struct IMarshal : IUnknown {
  virtual HRESULT GetUnmarshalClass(REFIID iid, void* object, DWORD context, void* reserved, DWORD flags,
                                    CLSID* clsid) = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID iid, void* object, DWORD context, void* reserved, DWORD flags,
                                    DWORD* size) = 0;
  virtual HRESULT MarshalInterface(IStream* stream, REFIID iid, void* object, DWORD context, void* reserved,
                                   DWORD flags) = 0;
  virtual HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** object) = 0;
  virtual HRESULT ReleaseMarshalData(IStream* stream) = 0;
  virtual HRESULT DisconnectObject(DWORD reserved) = 0;
};

struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;
};

// A stream over growing memory of its own when `global` is null; else over
// that global memory block, which it reads and writes in place (a write past
// the block's end fails with STG_E_MEDIUMFULL: the block is not grown) and
// frees on its last release when `delete_on_release` is set. E_INVALIDARG for
// a handle that is no block.
HRESULT CreateStreamOnHGlobal(void* global, BOOL delete_on_release, IStream** stream);
// The free-threaded marshaler, aggregated by `outer`: the inner unknown,
// which answers IMarshal; E_INVALIDARG without an outer unknown.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);
HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD context, void* reserved, DWORD flags);
HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object);
HRESULT CoReleaseMarshalData(IStream* stream);
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream);
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object);

namespace platform::com {
// The class object of the global interface table (in the class table).
HRESULT CreateGlobalInterfaceTable(REFIID iid, void** object);
}  // namespace platform::com
