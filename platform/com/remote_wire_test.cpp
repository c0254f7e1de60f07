// The bytes of calls between processes: values written and read back, and
// bytes from a peer that do not read as what they claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/remote.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace {

using namespace platform::com::remote;

// A value written as a VARIANT and read back.
VARIANT RoundTrip(const VARIANT& in) {
  Writer w;
  EXPECT_EQ(WriteValue(w, VT_VARIANT, IID_IUnknown, &in, Holder{}), S_OK);
  Reader r(w.bytes().data(), w.bytes().size());
  VARIANT out;
  EXPECT_EQ(ReadValue(r, VT_VARIANT, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(r.remaining(), 0u);
  return out;
}

TEST(RemoteWireTest, ValuesReadBackAsWritten) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I8;
  v.llVal = -0x123456789LL;
  VARIANT back = RoundTrip(v);
  EXPECT_EQ(back.vt, VT_I8);
  EXPECT_EQ(back.llVal, -0x123456789LL);
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  back = RoundTrip(v);
  EXPECT_EQ(back.boolVal, VARIANT_TRUE);
  v.vt = VT_R8;
  v.dblVal = 2.5;
  EXPECT_EQ(RoundTrip(v).dblVal, 2.5);
  // A null text and an empty one are not the same.
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  back = RoundTrip(v);
  EXPECT_EQ(back.bstrVal, nullptr);
  v.bstrVal = SysAllocString(u"");
  back = RoundTrip(v);
  ASSERT_NE(back.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(back.bstrVal), 0u);
  VariantClear(&back);
  VariantClear(&v);
  // A reference travels as the value it refers to.
  LONG referred = 77;
  v.vt = VT_BYREF | VT_I4;
  v.plVal = &referred;
  back = RoundTrip(v);
  EXPECT_EQ(back.vt, VT_I4);
  EXPECT_EQ(back.lVal, 77);

  // A two-dimensional array keeps its bounds and its elements' places.
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, -1}};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  for (LONG i = 1; i <= 2; ++i) {
    for (LONG j = -1; j <= 1; ++j) {
      LONG at[2] = {i, j};
      VARIANT e;
      VariantInit(&e);
      e.vt = VT_I4;
      e.lVal = i * 10 + j;
      SafeArrayPutElement(array, at, &e);
    }
  }
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = array;
  back = RoundTrip(v);
  ASSERT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
  LONG low = 0;
  LONG high = 0;
  SafeArrayGetLBound(back.parray, 2, &low);
  SafeArrayGetUBound(back.parray, 2, &high);
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, 1);
  LONG at[2] = {2, -1};
  VARIANT e;
  ASSERT_EQ(SafeArrayGetElement(back.parray, at, &e), S_OK);
  EXPECT_EQ(e.lVal, 19);
  VariantClear(&back);
  VariantClear(&v);
}

TEST(RemoteWireTest, BytesThatLieAreRefused) {
  struct Case {
    const char* what;
    VARTYPE vt;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"a text longer than what follows", VT_BSTR, {0x10, 0, 0, 0, 'a', 0}},
      {"a cut scalar", VT_I8, {1, 2, 3}},
      {"a VARIANT of an unknown type", VT_VARIANT, {0xFF, 0x0F}},
      {"a VARIANT holding a reference", VT_VARIANT, {0x03, 0x40, 0, 0, 0, 0}},
      {"an array of more elements than bytes", VT_ARRAY | VT_I4,
       {1, 3, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"an array without dimensions", VT_ARRAY | VT_I4, {1, 3, 0, 0, 0}},
      {"an array of an unknown element type", VT_ARRAY | VT_I4, {1, 0x30, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"an interface without its reference", VT_UNKNOWN, {1, 'M', 'E', 'O', 'W'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.bytes.data(), c.bytes.size());
    VARIANT slot;
    VariantInit(&slot);
    void* at = c.vt == VT_VARIANT ? static_cast<void*>(&slot) : &slot.llVal;
    EXPECT_EQ(ReadValue(r, c.vt, IID_IUnknown, at), kBadStubData);
  }

  // A reference is read only in its exact form, with a plain endpoint name.
  ObjectReference ref;
  ref.iid = IID_IUnknown;
  ref.oid = 5;
  ref.refs = 1;
  ref.endpoint = "OLE1234";
  for (const char* endpoint : {"OLE1234", "", "a\\b", "a]b"}) {
    SCOPED_TRACE(endpoint);
    ref.endpoint = endpoint;
    Writer w;
    WriteReference(w, ref);
    Reader r(w.bytes().data(), w.bytes().size());
    ObjectReference read;
    EXPECT_EQ(ReadReference(r, &read), std::string(endpoint) == "OLE1234");
  }
}

}  // namespace
