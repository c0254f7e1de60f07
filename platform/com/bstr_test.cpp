// BSTR lengths and embedded zeros, and VARIANT ownership of texts and
// interfaces.
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include "platform/com/variant.h"

namespace {

TEST(BstrTest, KeepsItsLengthAndEmbeddedZeros) {
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  BSTR zeros = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(SysStringLen(zeros), 2u);
  EXPECT_EQ(zeros[0], 0);
  SysFreeString(zeros);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  platform::com::Bstr owned(u"text");
  EXPECT_EQ(owned.text(), u"text");
  EXPECT_EQ(SysStringLen(owned.get()), 4u);
}

struct Counted : platform::com::ComObject<IUnknown> {
  Counted() : ComObject(IID_IUnknown) {}
};

TEST(VariantTest, CopyAndClearOwnWhatTheyHold) {
  VARIANT text;
  VariantInit(&text);
  EXPECT_EQ(text.vt, VT_EMPTY);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"value");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"value");
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&copy), S_OK);

  auto* object = new Counted;
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = object;
  VARIANT second;
  VariantInit(&second);
  ASSERT_EQ(VariantCopy(&second, &unknown), S_OK);
  EXPECT_EQ(object->AddRef(), 3u);
  object->Release();
  VariantClear(&unknown);
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  VariantClear(&second);  // the last reference goes

  VARIANT odd;
  VariantInit(&odd);
  odd.vt = 0x7777;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

}  // namespace
