// Interface pointers handed between threads: through streams, the
// free-threaded marshaler of an aggregate, and the global interface table;
// every reference taken is given back.
#include "platform/com/marshal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/com/com_runtime.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"

namespace {

using platform::com::ComPtr;

constexpr IID kIidMarshalledThing = {0x31B07F4E, 0x92C5, 0x4A1D, {0x86, 0x3E, 0x0D, 0x5F, 0x27, 0xA8, 0xC1, 0x94}};

// An object that aggregates the free-threaded marshaler when asked to.
class MarshalledThing final : public IUnknown {
 public:
  // The marshaler gets `this` as its outer object and stores it uncounted, so the count is still 1
  // after construction in both modes.
  explicit MarshalledThing(bool free_threaded) {
    if (free_threaded) {
      EXPECT_EQ(CoCreateFreeThreadedMarshaler(this, marshaler_.Put()), S_OK);
    }
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIidMarshalledThing) {
      *object = this;
      AddRef();
      return S_OK;
    }
    // The inner unknown answers, but the IMarshal it returns counts on this object. That is why
    // holding an IMarshal shows up in count().
    if (iid == IID_IMarshal && marshaler_) return marshaler_->QueryInterface(iid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  // The tests keep the object on the stack, so reaching 0 must not delete it; the count is there
  // only to be compared.
  ULONG Release() override { return --count_; }  // owned by the test
  ULONG count() const { return count_; }
  void DropMarshaler() { marshaler_.Reset(); }

 private:
  std::atomic<ULONG> count_{1};
  ComPtr<IUnknown> marshaler_;
};

// Runs the same steps over both in-process forms: the pointer with its home apartment, and the
// shorter data of the free-threaded marshaler. Both must end with the same pointer and the same
// counts.
TEST(MarshalTest, StreamsHandAPointerToAnotherThread) {
  for (bool free_threaded : {false, true}) {
    SCOPED_TRACE(free_threaded ? "free-threaded marshaler" : "in-process pointer");
    MarshalledThing object(free_threaded);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(kIidMarshalledThing, &object, &stream), S_OK);
    EXPECT_EQ(object.count(), 2u) << "the stream holds one reference";
    IUnknown* got = nullptr;
    // The thread is joined at once, so `got` is set before it is compared and no other
    // synchronisation is needed. Inside the call the count goes from 2 to 3 for the reader's
    // interface and back to 2 when the stream's reference is released.
    std::thread([&] { EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, kIidMarshalledThing, reinterpret_cast<void**>(&got)), S_OK); }).join();
    EXPECT_EQ(got, static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.count(), 2u) << "the stream's reference became the reader's";
    got->Release();
    // Marshalled data that nobody reads gives its reference back.
    ComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.Put()), S_OK);
    ASSERT_EQ(CoMarshalInterface(s.Get(), kIidMarshalledThing, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    LARGE_INTEGER zero{};
    // CoMarshalInterface leaves the stream at its end, so the test must rewind before the data can
    // be released; the inter-thread helper above does this itself.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(CoReleaseMarshalData(s.Get()), S_OK);
    EXPECT_EQ(object.count(), 1u);
    object.DropMarshaler();
  }
}

// Follows the count through the aggregate: the IMarshal makes it 2 and the identity 3, both on the
// outer object. The two resets bring it back to 1, and dropping the marshaler changes nothing, as
// that reference is counted inside the marshaler.
TEST(MarshalTest, TheFreeThreadedMarshalerAnswersForItsOuterObject) {
  MarshalledThing object(true);
  ComPtr<IMarshal> marshal;
  ASSERT_EQ(object.QueryInterface(IID_IMarshal, marshal.PutVoid()), S_OK);
  // Its IUnknown is the outer object's.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(marshal->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&object));
  CLSID clsid{};
  EXPECT_EQ(marshal->GetUnmarshalClass(kIidMarshalledThing, &object, MSHCTX_INPROC, nullptr, 0, &clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_InProcFreeMarshaler);
  identity.Reset();
  marshal.Reset();
  object.DropMarshaler();
  EXPECT_EQ(object.count(), 1u);
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &inner), E_INVALIDARG);
  // The output is cleared before the outer object is checked, so a failed call leaves null and not
  // an unset pointer.
  EXPECT_EQ(inner, nullptr);
}

TEST(MarshalTest, TheGlobalInterfaceTableHoldsUntilRevoked) {
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(platform::com::CreateGlobalInterfaceTable(IID_IGlobalInterfaceTable, git.PutVoid()), S_OK);
  MarshalledThing object(false);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, kIidMarshalledThing, &cookie), S_OK);
  // Cookies are counted up from 1, which leaves 0 free to mean that nothing is registered.
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(object.count(), 2u);
  // Another table object of the process sees the same entries.
  ComPtr<IGlobalInterfaceTable> other;
  ASSERT_EQ(platform::com::CreateGlobalInterfaceTable(IID_IGlobalInterfaceTable, other.PutVoid()), S_OK);
  IUnknown* got = nullptr;
  std::thread([&] { EXPECT_EQ(other->GetInterfaceFromGlobal(cookie, kIidMarshalledThing, reinterpret_cast<void**>(&got)), S_OK); }).join();
  EXPECT_EQ(got, static_cast<IUnknown*>(&object));
  got->Release();
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.count(), 1u);
  // The entry went with the first revoke, so a second one finds nothing and must not release the
  // object again.
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, kIidMarshalledThing, reinterpret_cast<void**>(&got)), E_INVALIDARG);
  // `got` still held the old address from the earlier lookup; the failed call has to overwrite it
  // with null.
  EXPECT_EQ(got, nullptr);
}

TEST(MarshalTest, AStreamOverACallersBlockReadsAndWritesItInPlace) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), "abcdef", 6);
  GlobalUnlock(block);
  {
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.Put()), S_OK);
    char got[8] = {};
    ULONG read = 0;
    // Asks for 8 bytes of a 6-byte block, which gives the 6 there are and S_FALSE. The buffer
    // starts zeroed, so the two untouched bytes end the string for the comparison below.
    EXPECT_EQ(stream->Read(got, 8, &read), S_FALSE);
    EXPECT_EQ(read, 6u);
    EXPECT_STREQ(got, "abcdef");
    LARGE_INTEGER at{};
    at.QuadPart = 4;
    ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    // Fills bytes 4 and 5 and leaves the position at 6, the end of the block, so that even a
    // single further byte does not fit.
    EXPECT_EQ(stream->Write("XY", 2, nullptr), S_OK);
    // The block is not grown.
    ULONG written = 7;
    EXPECT_EQ(stream->Write("Z", 1, &written), STG_E_MEDIUMFULL);
    // The 7 set beforehand shows that a failed write stores 0 and does not leave the count alone.
    EXPECT_EQ(written, 0u);
  }
  // Released without freeing the block, which holds the write.
  ASSERT_EQ(GlobalSize(block), 6u);
  EXPECT_EQ(std::memcmp(GlobalLock(block), "abcdXY", 6), 0);
  GlobalUnlock(block);
  {
    // The stream is only created and dropped: its destructor frees the block, which the checks
    // after this scope rely on.
    ComPtr<IStream> owner;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, owner.Put()), S_OK);
  }
  // Cleared so that the error read below can only come from GlobalSize on the freed handle.
  SetLastError(0);
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ComPtr<IStream> none;
  EXPECT_EQ(CreateStreamOnHGlobal(block, FALSE, none.Put()), E_INVALIDARG);
}

}  // namespace
