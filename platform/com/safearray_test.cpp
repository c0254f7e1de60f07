// SAFEARRAY bounds, element ownership, locks and copies.
#include "platform/com/safearray.h"

#include <gtest/gtest.h>

#include "platform/com/variant.h"

namespace {

TEST(SafeArrayTest, TwoDimensionsKeepTheirBoundsAndElements) {
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};  // [1..3][-1..0]
  SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 2u);
  LONG lower = 0;
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &upper), S_OK);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lower), DISP_E_BADINDEX);
  for (LONG i = 1; i <= 3; ++i) {
    for (LONG j = -1; j <= 0; ++j) {
      LONG at[2] = {i, j};
      LONG v = i * 10 + j;
      ASSERT_EQ(SafeArrayPutElement(a, at, &v), S_OK);
    }
  }
  // The first dimension's elements lie next to each other.
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], 9);
  EXPECT_EQ(data[1], 19);
  EXPECT_EQ(data[3], 10);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  const LONG outside[][2] = {{0, 0}, {4, 0}, {1, -2}, {1, 1}};
  for (const auto& at : outside) {
    LONG v = 0;
    EXPECT_EQ(SafeArrayGetElement(a, const_cast<LONG*>(at), &v), DISP_E_BADINDEX) << at[0] << "," << at[1];
  }
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArrayTest, TextElementsAreCopiesTheArrayOwns) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(a, nullptr);
  BSTR text = SysAllocString(u"one");
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(a, &i, text), S_OK);
  SysFreeString(text);  // the array holds its own copy
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  ASSERT_EQ(SafeArrayDestroy(a), S_OK);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"one");
  SysFreeString(got);
  i = 1;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
  EXPECT_EQ(got, nullptr);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  // A VARIANT holding the array frees it.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = copy;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(SafeArrayCreate(VT_HRESULT, 1, nullptr), nullptr);
}

}  // namespace
