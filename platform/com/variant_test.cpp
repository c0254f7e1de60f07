// VARIANT conversions between numbers, booleans and texts, and copies of
// references.
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

VARIANT Make(VARTYPE vt, LONGLONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = value;
  return v;
}

TEST(VariantTest, ChangeTypeConvertsWithinRange) {
  struct Row {
    VARTYPE from;
    LONGLONG value;
    VARTYPE to;
    HRESULT hr;
    LONGLONG expected;
  };
  const Row rows[] = {
      {VT_I4, 200, VT_UI1, S_OK, 200},
      {VT_I4, 256, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_I4, -1, VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_I4, -1, VT_I2, S_OK, 0xFFFF},
      {VT_I2, -32768, VT_I4, S_OK, -32768},
      {VT_UI4, 0xFFFFFFFF, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_UI4, 0xFFFFFFFF, VT_I8, S_OK, 0xFFFFFFFF},
      {VT_I8, 1LL << 40, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_BOOL, 0xFFFF, VT_I4, S_OK, -1},
      {VT_I4, 7, VT_BOOL, S_OK, 0xFFFF},
      {VT_I4, 1, VT_DISPATCH, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.from) + " " + std::to_string(r.value) + " -> " + std::to_string(r.to));
    VARIANT source = Make(r.from, r.value);
    if (r.from == VT_BOOL) source.llVal = 0, source.boolVal = static_cast<VARIANT_BOOL>(r.value);
    if (r.from == VT_I4 || r.from == VT_UI4) source.llVal = 0, source.lVal = static_cast<LONG>(r.value);
    if (r.from == VT_I2) source.llVal = 0, source.iVal = static_cast<SHORT>(r.value);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(VariantChangeType(&result, &source, 0, r.to), r.hr);
    if (r.hr != S_OK) {
      EXPECT_EQ(result.vt, VT_EMPTY);
      continue;
    }
    EXPECT_EQ(result.vt, r.to);
    LONGLONG got = r.to == VT_UI1 ? result.bVal : r.to == VT_I2 || r.to == VT_BOOL ? static_cast<USHORT>(result.iVal)
                 : r.to == VT_I4 ? result.lVal : result.llVal;
    EXPECT_EQ(got, r.expected);
  }
}

TEST(VariantTest, TextsConvertToAndFromNumbers) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"-42");
  VARIANT number;
  VariantInit(&number);
  ASSERT_EQ(VariantChangeType(&number, &text, 0, VT_I4), S_OK);
  EXPECT_EQ(number.lVal, -42);
  SysFreeString(text.bstrVal);
  text.bstrVal = SysAllocString(u"4x");
  EXPECT_EQ(VariantChangeType(&number, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(number.lVal, -42);  // left as it was
  VariantClear(&text);
  ASSERT_EQ(VariantChangeType(&text, &number, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(text.bstrVal), u"-42");
  // In place, the source's text is freed and replaced.
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_UI8), DISP_E_OVERFLOW);
  ASSERT_EQ(VariantChangeType(&text, &text, 0, VT_I8), S_OK);
  EXPECT_EQ(text.vt, VT_I8);
  EXPECT_EQ(text.llVal, -42);
}

TEST(VariantTest, CopyIndTakesTheValueOfAReference) {
  BSTR owned = SysAllocString(u"kept");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &owned;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, owned);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"kept");
  VariantClear(&copy);
  // Clearing a reference frees nothing of what it refers to.
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(std::u16string(owned), u"kept");
  SysFreeString(owned);
}

}  // namespace
