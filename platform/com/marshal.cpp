// Memory streams, the free-threaded marshaler, interface marshalling within
// the process and the global interface table.
#include "platform/com/marshal.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/com_fault.h"
#include "platform/com/remote.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"

namespace platform::com {
namespace {

// The unmarshaler that COM itself uses within one process: the stream holds
// the interface pointer with one reference for its reader.
constexpr CLSID kPointerUnmarshaler = {0x5D1E0C3B, 0x8E47, 0x4F52, {0x9C, 0x1A, 0x3B, 0x60, 0x2D, 0x7E, 0x91, 0xA4}};

// A stream's seek over `size` bytes: the new position, or E_INVALIDARG.
HRESULT SeekWithin(std::size_t* at, std::size_t size, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  // The caller holds the stream's mutex, since `*at` is read and then replaced. Only a position
  // before the start is refused, with `*at` left as it was; a position past the end is accepted
  // and dealt with by the next read or write. With 6 bytes, a move of -2 from STREAM_SEEK_END
  // gives 4, and a move of 10 from STREAM_SEEK_SET gives 10.
  if (origin > STREAM_SEEK_END) return E_INVALIDARG;
  std::int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(*at)
                      : static_cast<std::int64_t>(size);
  std::int64_t to = base + move.QuadPart;
  if (to < 0) return E_INVALIDARG;
  *at = static_cast<std::size_t>(to);
  if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(to);
  return S_OK;
}

// One position serves both reading and writing, so whoever writes data and then wants it read must
// seek back first. The mutex covers the bytes and the position together, which makes each call
// atomic but not a sequence of calls.
class MemoryStream final : public ComObject<IStream> {
 public:
  MemoryStream() : ComObject(IID_IStream) {}
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    std::lock_guard lock(mutex_);
    // The position is clamped to the size before the subtraction, because a seek may have put it
    // past the end and the unsigned difference would wrap. At position 10 of 6 bytes this is 6 - 6
    // = 0, so nothing is copied.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, bytes_.size() - std::min(at_, bytes_.size())));
    if (n > 0) std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    if (read != nullptr) *read = n;
    // A short read is S_FALSE, which SUCCEEDED accepts; a caller that needs all its bytes has to
    // compare the count, as ReadAll does.
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    std::lock_guard lock(mutex_);
    // Grows only when the write reaches past the end. After a seek beyond the end, resize fills
    // the gap with zeros: 6 bytes, position 10 and a write of 2 give 12 bytes, with 6 to 9 zero.
    if (at_ + size > bytes_.size()) bytes_.resize(at_ + size);
    if (size > 0) std::memcpy(bytes_.data() + at_, buffer, size);
    at_ += size;
    if (written != nullptr) *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::lock_guard lock(mutex_);
    return SeekWithin(&at_, bytes_.size(), move, origin, position);
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned char> bytes_;
  std::size_t at_ = 0;
};

// A stream over a caller's global memory block: its bytes are the block's,
// as long as the block lives; the block is freed with the stream when asked.
// The stream does not grow the block: a write past its end fails.
class GlobalBlockStream final : public ComObject<IStream> {
 public:
  GlobalBlockStream(HGLOBAL block, bool free_block)
      : ComObject(IID_IStream), block_(block), free_block_(free_block), size_(GlobalSize(block)) {}
  ~GlobalBlockStream() override {
    if (free_block_) GlobalFree(block_);
  }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    std::lock_guard lock(mutex_);
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, size_ - std::min(at_, size_)));
    if (n > 0) {
      // The block's address is used only between GlobalLock and GlobalUnlock, as a movable block
      // may lie elsewhere at the next call. If the lock fails, the position has not yet moved.
      auto* bytes = static_cast<const unsigned char*>(GlobalLock(block_));
      if (bytes == nullptr) return E_HANDLE;
      std::memcpy(buffer, bytes + at_, n);
      GlobalUnlock(block_);
    }
    at_ += n;
    if (read != nullptr) *read = n;
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    std::lock_guard lock(mutex_);
    if (written != nullptr) *written = 0;
    // The position is tested first so that `size_ - at_` cannot wrap. The write is all or nothing:
    // with 6 bytes and the position at 5, a write of 2 fails, copies no byte and reports 0
    // written.
    if (at_ > size_ || size > size_ - at_) return STG_E_MEDIUMFULL;
    if (size > 0) {
      auto* bytes = static_cast<unsigned char*>(GlobalLock(block_));
      if (bytes == nullptr) return E_HANDLE;
      std::memcpy(bytes + at_, buffer, size);
      GlobalUnlock(block_);
    }
    at_ += size;
    if (written != nullptr) *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::lock_guard lock(mutex_);
    return SeekWithin(&at_, size_, move, origin, position);
  }

 private:
  std::mutex mutex_;
  HGLOBAL block_;
  bool free_block_;
  // Taken once, in the constructor; Read, Write and Seek all use it as the end of the stream.
  std::size_t size_;
  std::size_t at_ = 0;
};

// Turns a short read into an error. Read answers S_FALSE when the stream runs out, and testing
// only with FAILED would let a partly filled buffer through as a whole value.
HRESULT ReadAll(IStream* stream, void* buffer, ULONG size) {
  ULONG got = 0;
  HRESULT hr = stream->Read(buffer, size, &got);
  return FAILED(hr) ? hr : got == size ? S_OK : STG_E_READFAULT;
}

// Writes the unmarshaler's class and then the address of the `iid` interface. The reference that
// QueryInterface took is deliberately not released on success: it belongs to the stream's data and
// keeps the object alive until ReadPointer hands it to a reader. `object` must point to an
// interface, because it is cast straight to IUnknown.
HRESULT WritePointer(IStream* stream, REFCLSID unmarshaler, REFIID iid, void* object) {
  IUnknown* held = nullptr;
  HRESULT hr = static_cast<IUnknown*>(object)->QueryInterface(iid, reinterpret_cast<void**>(&held));
  if (FAILED(hr)) return hr;
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(held);
  hr = stream->Write(&unmarshaler, sizeof(CLSID), nullptr);
  if (SUCCEEDED(hr)) hr = stream->Write(&value, sizeof value, nullptr);
  if (FAILED(hr)) held->Release();
  return hr;
}

// Expects the stream to stand just after the class. The reference written by WritePointer passes
// to the caller without an AddRef, so every caller that gets S_OK must release `*held` once, and
// the same data must not be read twice.
HRESULT ReadPointer(IStream* stream, IUnknown** held) {
  std::uintptr_t value = 0;
  HRESULT hr = ReadAll(stream, &value, sizeof value);
  if (FAILED(hr)) return hr;
  *held = reinterpret_cast<IUnknown*>(value);
  return *held == nullptr ? E_UNEXPECTED : S_OK;
}

// The two contexts that mean another process on this machine; both take the exported form, while
// MSHCTX_INPROC takes the raw pointer form.
bool IsLocalContext(DWORD context) { return context == MSHCTX_LOCAL || context == MSHCTX_NOSHAREDMEM; }

// Standard marshalling for another process: the unmarshaler's class, the
// reference's length and the reference.
HRESULT WriteExported(IStream* stream, REFIID iid, IUnknown* object) {
  remote::ObjectReference ref;
  // Whoever reads it holds the reference.
  HRESULT hr = remote::Export(object, iid, remote::Holder{}, &ref);
  if (FAILED(hr)) return hr;
  // The reference is built in a writer of its own because its length has to stand before it in the
  // stream. The class written by Guid must have the same bytes as a CLSID in memory, since
  // CoUnmarshalInterface reads it back as one.
  remote::Writer body;
  remote::WriteReference(body, ref);
  remote::Writer w;
  w.Guid(CLSID_StdMarshal);
  w.U32(static_cast<std::uint32_t>(body.bytes().size()));
  w.Raw(body.bytes().data(), body.bytes().size());
  hr = stream->Write(w.bytes().data(), static_cast<ULONG>(w.bytes().size()), nullptr);
  // Export has already taken the reference meant for the reader. When the stream does not accept
  // the data there will be no reader, so it is given back here.
  if (FAILED(hr)) remote::ReleaseReference(ref);
  return hr;
}

// Reads what WriteExported put after the class, which the caller has already consumed in order to
// choose this path.
HRESULT ReadExported(IStream* stream, remote::ObjectReference* ref) {
  std::uint8_t length[4] = {};
  HRESULT hr = ReadAll(stream, length, sizeof length);
  if (FAILED(hr)) return hr;
  const std::uint32_t size = GetLe32(length);
  // The length comes from the stream, so it is bounded before it sizes an allocation. The limit is
  // the same 4096 that GetMarshalSizeMax reports for these contexts.
  if (size > 4096) return STG_E_READFAULT;
  std::vector<std::uint8_t> bytes(size);
  hr = ReadAll(stream, bytes.data(), size);
  if (FAILED(hr)) return hr;
  remote::Reader r(bytes.data(), bytes.size());
  return remote::ReadReference(r, ref) ? S_OK : STG_E_READFAULT;
}

// The apartment standard marshalling wrote after the pointer.
HRESULT ReadHome(IStream* stream, std::shared_ptr<Apartment>* home) {
  std::uintptr_t value = 0;
  HRESULT hr = ReadAll(stream, &value, sizeof value);
  if (FAILED(hr)) return hr;
  // The stream carries the address of a heap-allocated shared_ptr, not the apartment's own
  // address. The unique_ptr takes that allocation over and deletes it on return, after it has been
  // copied to `home`; this too makes the data readable only once.
  std::unique_ptr<std::shared_ptr<Apartment>> written(reinterpret_cast<std::shared_ptr<Apartment>*>(value));
  if (!written) return E_UNEXPECTED;
  *home = *written;
  return S_OK;
}

// The free-threaded marshaler: its IUnknown is the inner unknown of the
// aggregate; its IMarshal delegates identity to the outer object.
class FreeThreadedMarshaler final {
 public:
  // The outer object is stored without an AddRef. It normally holds the inner unknown itself, so a
  // counted reference back would be a cycle that keeps both alive. The outer object must therefore
  // outlive every use of the marshaler.
  explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer) {}

  struct Inner final : IUnknown {
    explicit Inner(FreeThreadedMarshaler* owner) : self(owner) {}
    FreeThreadedMarshaler* self;
    HRESULT QueryInterface(REFIID iid, void** object) override {
      if (object == nullptr) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = this;
      } else if (iid == IID_IMarshal) {
        *object = &self->marshal_;
      } else {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      // The AddRef goes through the pointer being returned, so it lands on the right count:
      // `count_` for IUnknown, the outer object's count for IMarshal. The matching Release through
      // that pointer reaches the same count.
      static_cast<IUnknown*>(*object)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++self->count_; }
    ULONG Release() override {
      // The new count is kept in a local because `delete self` also destroys this Inner, which is
      // a member of the marshaler; nothing of either may be touched afterwards.
      ULONG left = --self->count_;
      if (left == 0) delete self;
      return left;
    }
  };

  struct Marshal final : IMarshal {
    explicit Marshal(FreeThreadedMarshaler* owner) : self(owner) {}
    FreeThreadedMarshaler* self;
    HRESULT QueryInterface(REFIID iid, void** object) override { return self->outer_->QueryInterface(iid, object); }
    ULONG AddRef() override { return self->outer_->AddRef(); }
    ULONG Release() override { return self->outer_->Release(); }
    // Within the process the pointer itself is what the reader gets;
    // another process gets the standard marshaling.
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD context, void*, DWORD, CLSID* clsid) override {
      if (clsid == nullptr) return E_POINTER;
      if (context != MSHCTX_INPROC && !IsLocalContext(context)) return E_NOTIMPL;
      *clsid = context == MSHCTX_INPROC ? CLSID_InProcFreeMarshaler : CLSID_StdMarshal;
      return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD context, void*, DWORD, DWORD* size) override {
      if (size == nullptr) return E_POINTER;
      // Sizes follow the two forms that MarshalInterface writes. In a 64-bit process the
      // in-process form is 16 bytes of class and 8 of pointer, 24 in all.
      if (context != MSHCTX_INPROC && !IsLocalContext(context)) return E_NOTIMPL;
      *size = context == MSHCTX_INPROC ? sizeof(CLSID) + sizeof(std::uintptr_t) : 4096;
      return S_OK;
    }
    HRESULT MarshalInterface(IStream* stream, REFIID iid, void* object, DWORD context, void*, DWORD) override {
      if (stream == nullptr || object == nullptr) return E_INVALIDARG;
      if (IsLocalContext(context)) return WriteExported(stream, iid, static_cast<IUnknown*>(object));
      if (context != MSHCTX_INPROC) return E_NOTIMPL;
      return WritePointer(stream, CLSID_InProcFreeMarshaler, iid, object);
    }
    // Starts after the class, unlike MarshalInterface, which writes the class as well. The
    // stream's reference is released whether or not the object supports `iid`; on success the
    // caller keeps the one QueryInterface added.
    HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** object) override {
      if (stream == nullptr || object == nullptr) return E_INVALIDARG;
      IUnknown* held = nullptr;
      HRESULT hr = ReadPointer(stream, &held);
      if (FAILED(hr)) return hr;
      hr = held->QueryInterface(iid, object);
      held->Release();
      return hr;
    }
    HRESULT ReleaseMarshalData(IStream* stream) override {
      IUnknown* held = nullptr;
      HRESULT hr = ReadPointer(stream, &held);
      if (SUCCEEDED(hr)) held->Release();
      return hr;
    }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }
  };

  Inner* inner() { return &inner_; }

 private:
  IUnknown* outer_;
  // Starts at 1 for the reference that CoCreateFreeThreadedMarshaler hands to its caller.
  std::atomic<ULONG> count_{1};
  Inner inner_{this};
  Marshal marshal_{this};
};

// Each entry keeps a counted pointer and the apartment it was registered from, under a cookie.
// Calls into objects can run foreign code, so the lookups copy an entry under the lock and work on
// the copy after letting it go.
class GlobalInterfaceTable final : public ComObject<IGlobalInterfaceTable> {
 public:
  GlobalInterfaceTable() : ComObject(IID_IGlobalInterfaceTable) {}
  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override {
    if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
    ComPtr<IUnknown> held;
    HRESULT hr = object->QueryInterface(iid, held.PutVoid());
    if (FAILED(hr)) return hr;
    // A thread that is in no apartment registers its object as belonging to the multithreaded one,
    // so an entry always names a place where its object can be released.
    std::shared_ptr<Apartment> home = CurrentApartment() ? CurrentApartment() : MultithreadedApartment();
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    *cookie = ++t.next;
    t.entries[*cookie] = {held, iid, home};
    return S_OK;
  }
  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    Entry gone;
    {
      Table& t = TheTable();
      std::lock_guard lock(t.mutex);
      auto it = t.entries.find(cookie);
      if (it == t.entries.end()) return E_INVALIDARG;
      // Copied before the erase, so that the erase does not drop the last reference while the
      // table is locked; a destructor that used the table again would otherwise block on the same
      // mutex.
      gone = it->second;
      t.entries.erase(it);
    }
    // Released in its own apartment, outside the table's lock.
    IUnknown* object = gone.object.Detach();
    RunInApartment(gone.home, [object] { object->Release(); });
    return S_OK;
  }
  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    Entry entry;
    {
      Table& t = TheTable();
      std::lock_guard lock(t.mutex);
      auto it = t.entries.find(cookie);
      if (it == t.entries.end()) return E_INVALIDARG;
      // The copy holds its own reference, so the object survives if another thread revokes the
      // cookie before InterfaceForCaller has finished.
      entry = it->second;
    }
    // Usable in the caller's apartment: the object itself, or a proxy.
    return InterfaceForCaller(entry.home, entry.object.Get(), iid, object);
  }

 private:
  struct Entry {
    ComPtr<IUnknown> object;
    IID iid{};
    std::shared_ptr<Apartment> home;
  };
  // One table for the process, whichever object of the class is asked.
  struct Table {
    std::mutex mutex;
    DWORD next = 0;
    std::map<DWORD, Entry> entries;
  };
  static Table& TheTable() {
    // Allocated on first use and never deleted, so no static destructor releases leftover entries
    // while the process is ending.
    static auto* table = new Table;
    return *table;
  }
};

}  // namespace

HRESULT CreateGlobalInterfaceTable(REFIID iid, void** object) {
  auto* table = new GlobalInterfaceTable;
  // The query adds the caller's reference and the Release drops the creator's. If `iid` is not
  // supported, that Release is the last one and destroys the new object.
  HRESULT hr = table->QueryInterface(iid, object);
  table->Release();
  return hr;
}

}  // namespace platform::com

using namespace platform::com;

HRESULT CreateStreamOnHGlobal(void* global, BOOL delete_on_release, IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (global == nullptr) {
    *stream = new MemoryStream;
    return S_OK;
  }
  // GlobalSize returns 0 both for an empty block and for a bad handle, and only the last error
  // tells them apart. It is cleared first so that an older ERROR_INVALID_HANDLE does not make an
  // empty block look invalid.
  SetLastError(ERROR_SUCCESS);
  if (GlobalSize(global) == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
  *stream = new GlobalBlockStream(global, delete_on_release != FALSE);
  return S_OK;
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
  if (marshaler == nullptr) return E_INVALIDARG;
  *marshaler = nullptr;
  if (HRESULT hr = Faulted("CoCreateFreeThreadedMarshaler"); FAILED(hr)) return hr;
  if (outer == nullptr) return E_INVALIDARG;
  *marshaler = (new FreeThreadedMarshaler(outer))->inner();
  return S_OK;
}

HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD context, void* reserved, DWORD flags) {
  if (stream == nullptr || object == nullptr) return E_INVALIDARG;
  ComPtr<IMarshal> custom;
  // An object with its own IMarshal names the class that will read the data. Just two answers are
  // supported: CLSID_InProcFreeMarshaler, which writes everything itself, and CLSID_StdMarshal,
  // which falls through to the code below. An aggregate of the free-threaded marshaler gives the
  // first for MSHCTX_INPROC and the second for MSHCTX_LOCAL.
  if (SUCCEEDED(object->QueryInterface(IID_IMarshal, custom.PutVoid()))) {
    CLSID clsid{};
    HRESULT hr = custom->GetUnmarshalClass(iid, object, context, reserved, flags, &clsid);
    if (FAILED(hr)) return hr;
    // The unmarshaler's class comes first; the free-threaded marshaler
    // writes it itself with its data.
    if (clsid == CLSID_InProcFreeMarshaler) return custom->MarshalInterface(stream, iid, object, context, reserved, flags);
    if (!(clsid == CLSID_StdMarshal)) return E_NOTIMPL;
  }
  if (IsLocalContext(context)) return WriteExported(stream, iid, object);
  if (context != MSHCTX_INPROC) return E_NOTIMPL;
  HRESULT hr = WritePointer(stream, kPointerUnmarshaler, iid, object);
  if (FAILED(hr)) return hr;
  // The object's apartment goes with it: a reader elsewhere gets a proxy.
  auto* home = new std::shared_ptr<Apartment>(CurrentApartment() ? CurrentApartment() : MultithreadedApartment());
  // The shared_ptr is put on the heap so that its address can travel as plain bytes while it keeps
  // the apartment alive. ReadHome deletes it. The finished data is class, pointer, home: 16 + 8 +
  // 8 = 32 bytes in a 64-bit process.
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(home);
  hr = stream->Write(&value, sizeof value, nullptr);
  if (FAILED(hr)) delete home;
  return hr;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object) {
  if (stream == nullptr || object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  CLSID clsid{};
  HRESULT hr = ReadAll(stream, &clsid, sizeof clsid);
  if (FAILED(hr)) return hr;
  if (clsid == CLSID_StdMarshal) {
    remote::ObjectReference ref;
    hr = ReadExported(stream, &ref);
    return FAILED(hr) ? hr : remote::Import(ref, iid, object);
  }
  // An unknown class is refused before anything more is read, because the bytes after it would
  // otherwise be taken for a pointer.
  if (!(clsid == kPointerUnmarshaler) && !(clsid == CLSID_InProcFreeMarshaler)) return CO_E_OBJNOTREG;
  IUnknown* held = nullptr;
  hr = ReadPointer(stream, &held);
  if (FAILED(hr)) return hr;
  if (clsid == CLSID_InProcFreeMarshaler) {
    hr = held->QueryInterface(iid, object);
    held->Release();
    return hr;
  }
  std::shared_ptr<Apartment> home;
  hr = ReadHome(stream, &home);
  // The caller's interface is obtained while the stream's reference still holds the object, so the
  // object cannot vanish in between. If the home could not be read, `home` stays empty and the
  // reference is released on this thread instead.
  if (SUCCEEDED(hr)) hr = InterfaceForCaller(home, held, iid, object);
  // The stream's reference is given back in the object's apartment.
  if (home) {
    RunInApartment(home, [held] { held->Release(); });
  } else {
    held->Release();
  }
  return hr;
}

HRESULT CoReleaseMarshalData(IStream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  CLSID clsid{};
  HRESULT hr = ReadAll(stream, &clsid, sizeof clsid);
  if (FAILED(hr)) return hr;
  if (clsid == CLSID_StdMarshal) {
    remote::ObjectReference ref;
    hr = ReadExported(stream, &ref);
    if (SUCCEEDED(hr)) remote::ReleaseReference(ref);
    return hr;
  }
  IUnknown* held = nullptr;
  hr = ReadPointer(stream, &held);
  if (FAILED(hr)) return hr;
  std::shared_ptr<Apartment> home;
  // Only this form has a home after the pointer; the free-threaded marshaler's data ends with the
  // pointer, so its reference is released on the calling thread.
  if (clsid == kPointerUnmarshaler) ReadHome(stream, &home);
  if (home) {
    RunInApartment(home, [held] { held->Release(); });
  } else {
    held->Release();
  }
  return S_OK;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (HRESULT hr = Faulted("CoMarshalInterface"); FAILED(hr)) return hr;
  ComPtr<IStream> s;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, s.Put());
  if (FAILED(hr)) return hr;
  hr = CoMarshalInterface(s.Get(), iid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  // Marshalling leaves the position at the end of the data. Without going back to the start, the
  // reader's first ReadAll would get 0 bytes and fail with STG_E_READFAULT.
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  *stream = s.Detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) {
  if (stream == nullptr) return E_INVALIDARG;
  HRESULT hr = CoUnmarshalInterface(stream, iid, object);
  // The stream is released on failure too, so the caller must not use or release it again whatever
  // the result.
  stream->Release();
  return hr;
}
