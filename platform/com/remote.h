// Interface pointers between processes, inside the COM stand-in: the
// process's object exporter, proxies of other processes' objects, the
// descriptions both build their calls from, and the bytes a call carries.
//
// An exported object is known by an object id (OID) and each of its
// interfaces by an interface pointer id (IPID). A reference that travels
// names the exporter's RPC endpoint, the object and the interface, and
// carries references for its reader: the exporter counts them per holding
// process and drops those of a process that has ended. A client keeps one
// proxy manager per object, so every interface of the object answers the
// same IUnknown, and gives the exporter back its references when the last
// local reference goes.
//
// Calls travel over the layer's RPC run-time (rpc.h, rpc_server.h): the
// request's interface is the IID, its procedure the vtable slot, and its
// bytes start with the target IPID and the calling process. Methods of
// IDispatch and IClassFactory are carried by hand; the others by the
// interface's registered type library, as the in-process proxies are.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/le.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

struct _ffi_type;

namespace platform::com::remote {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// A process of the machine, told from a later one with its id by its start
// time; {0, 0} when not known.
struct Holder {
  DWORD pid = 0;
  std::uint64_t start = 0;
  bool operator<(const Holder& o) const { return pid != o.pid ? pid < o.pid : start < o.start; }
  bool operator==(const Holder& o) const { return pid == o.pid && start == o.start; }
};
Holder ThisProcess();

// The request bytes and the reply bytes of calls.
class Writer {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { PutLe16(&bytes_, v); }
  void U32(std::uint32_t v) { PutLe32(&bytes_, v); }
  void U64(std::uint64_t v) { PutLe64(&bytes_, v); }
  void Guid(const GUID& g);
  void Raw(const void* data, std::size_t size);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : in_(data, size) {}
  bool U8(std::uint8_t* v);
  bool U16(std::uint16_t* v) { return in_.Read16(v); }
  bool U32(std::uint32_t* v) { return in_.Read32(v); }
  bool U64(std::uint64_t* v) { return in_.Read64(v); }
  bool Guid(GUID* g);
  bool Raw(void* data, std::size_t size);
  std::size_t remaining() const { return in_.remaining(); }

 private:
  LeReader in_;
};

// An interface pointer as it travels.
struct ObjectReference {
  IID iid{};
  std::uint64_t oid = 0;
  GUID ipid{};
  std::uint32_t refs = 0;  // references it carries for its reader
  Holder exporter;
  std::string endpoint;  // the exporter's local RPC endpoint name
};
void WriteReference(Writer& w, const ObjectReference& ref);
bool ReadReference(Reader& r, ObjectReference* ref);

// What a process needs to know of an interface to call it in another: its
// vtable, and for each method the VARIANT types of its parameters
// (type_library_internal.h's FlattenType) with their directions.
struct ParamSpec {
  VARTYPE vt = VT_EMPTY;
  bool in = true;
  bool out = false;
  IID iid{};  // of an interface pointer parameter
};
struct MethodSpec {
  bool present = false;
  std::vector<ParamSpec> params;
  std::vector<_ffi_type*> types;  // `this`, then the parameters
  std::unique_ptr<unsigned char[]> cif;  // the prepared call (an ffi_cif)
};
struct InterfaceSpec {
  IID iid{};
  int slots = 3;
  bool dispatch_based = false;  // slots 3 to 6 are IDispatch's
  bool class_factory = false;   // slots 3 and 4 are IClassFactory's
  std::vector<MethodSpec> methods;  // by slot
};
// E_NOINTERFACE for an interface no registered type library describes (or
// one with a parameter that cannot travel); kept once found.
HRESULT GetInterfaceSpec(REFIID iid, std::shared_ptr<const InterfaceSpec>* spec);

// Values, by VARIANT type, kept at `slot`: the storage a VARIANT's union
// gives the type (a VARIANT itself for VT_VARIANT). Interfaces are exported
// for `peer`. BSTRs, arrays and interfaces read are the reader's to free.
HRESULT WriteValue(Writer& w, VARTYPE vt, REFIID iid, const void* slot, const Holder& peer);
// kBadStubData for bytes that do not read as the type.
HRESULT ReadValue(Reader& r, VARTYPE vt, REFIID iid, void* slot);
void FreeValue(VARTYPE vt, void* slot);
// Leaves an out value empty (a null text, array or interface; VT_EMPTY).
void EmptyValue(VARTYPE vt, void* slot);
bool IsTransportable(VARTYPE vt);
// An argument of IDispatch::Invoke: its type, then for a reference whether
// it refers anywhere and the value it refers to, else its value. Read back,
// a reference refers into `store`, which owns the value (VariantClear frees
// it).
HRESULT WriteArgument(Writer& w, const VARIANT& arg, const Holder& peer);
HRESULT ReadArgument(Reader& r, VARIANT* arg, VARIANT* store);

// The exporter. Export adds one reference held for `holder` and names it in
// `ref`; the pointer's apartment is where the object's calls run.
HRESULT Export(IUnknown* object, REFIID iid, const Holder& holder, ObjectReference* ref);
// A pointer of this process for a reference read, adopting its references:
// a proxy, or the object itself when this process exported it.
HRESULT Import(const ObjectReference& ref, REFIID iid, void** out);
// The exporter's part of Import: false when the reference is not this
// process's; else *hr is the outcome.
bool ImportLocal(const ObjectReference& ref, REFIID iid, void** out, HRESULT* hr);
// Gives back the references of a reference that is not read.
void ReleaseReference(const ObjectReference& ref);
bool IsRemoteProxy(IUnknown* object);
// For the surrogate: how many objects are exported, called with no lock
// held whenever that number falls to zero; and the end of the exporter.
std::size_t ExportedObjectCount();
void SetExportsEmptiedCallback(std::function<void()> emptied);
void StopExporter();

// The exporter's side of proxies: a reference to the object behind a proxy,
// with one reference added for `holder`.
HRESULT ReferenceThroughProxy(IUnknown* proxy, REFIID iid, const Holder& holder, ObjectReference* ref);

// One call to another process: the request's bytes after the target and the
// caller; the reply's bytes after its HRESULT. A failure of the transport
// comes back as its HRESULT (HRESULT_FROM_WIN32 of the RPC status, or the
// exporter's own fault such as RPC_E_DISCONNECTED).
HRESULT Transact(const std::string& endpoint, REFIID iid, const GUID& target, unsigned procedure,
                 const std::vector<std::uint8_t>& arguments, std::vector<std::uint8_t>* reply);

// The interface of the exporter's object-level operations, addressed by OID
// in the target's first eight bytes.
// Runs the calling thread in the multithreaded apartment for one incoming
// call, as the run-time's call threads are.
class CallThread {
 public:
  CallThread();
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

 private:
  bool initialised_;
};

inline constexpr IID IID_IRemUnknown = {0x00000131, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
enum RemUnknownProcedure : unsigned { kRemQueryInterface = 3, kRemAddRef = 4, kRemRelease = 5 };
GUID OidTarget(std::uint64_t oid);

// Bytes a proxy or stub could not read: HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA).
inline constexpr HRESULT kBadStubData = static_cast<HRESULT>(0x800706F7u);

}  // namespace platform::com::remote
