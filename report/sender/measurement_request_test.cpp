// The usage event's form, its User-Agent and the statuses it accepts.
#include "report/sender/measurement_request.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/platform_test.h"

namespace {

class MeasurementRequestTest : public platform::testing::PlatformTest {};

// The fields in their order; values escaped so that none can add or change
// a field ("&", "=" and "+" included), the client id and fixed values as
// they are.
TEST_F(MeasurementRequestTest, FormFields) {
  struct Case {
    std::u16string property, category, action;
    std::string form;
  };
  const Case cases[] = {
      {u"A-1", u"Install", u"Norvale2015_b6036_en_US",
       "v=1&tid=A-1&cid=1234.5678&ul=en_US&t=event&ec=Install&ea=Norvale2015_b6036_en_US"},
      {u"A-1", u"Upgrade_5", u"a b&c=d+e/f?g:h@i%j#k\"l",
       "v=1&tid=A-1&cid=1234.5678&ul=en_US&t=event&ec=Upgrade_5&ea=a%20b%26c%3dd%2be%2ff%3fg%3ah%40i%25j%23k%22l"},
      {u"A&tid=B", u"", u"_b_", "v=1&tid=A%26tid%3dB&cid=1234.5678&ul=en_US&t=event&ec=&ea=_b_"},
      // Every escaped field with the reserved characters, and non-ASCII
      // text, which goes as its UTF-8 bytes (no byte of it can end or
      // change a field).
      {u"U+1=%\u00e9&", u"In&st=all+%\u00fc\u20ac", u"N&x=1+%_b\u00e9_",
       "v=1&tid=U%2b1%3d%25\xc3\xa9%26&cid=1234.5678&ul=en_US&t=event&ec=In%26st%3dall%2b%25\xc3\xbc\xe2\x82\xac"
       "&ea=N%26x%3d1%2b%25_b\xc3\xa9_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Mivo::Measurement::RequestImpl request(c.property, "1234.5678");
    Common::Error result;
    request.Build(&result, {c.category, c.action});
    EXPECT_FALSE(result);
    EXPECT_EQ(Mivo::Measurement::EncodeFormFields(request.fields()), c.form);
  }
}

TEST_F(MeasurementRequestTest, UserAgent) {
  EXPECT_EQ(Mivo::Measurement::FormatUserAgent(), "Brenmark Harborline 2015/6036 (en_US;)");
}

TEST_F(MeasurementRequestTest, StatusesOutsideTwoHundredFail) {
  struct Case {
    long status;
    std::uint32_t code;
  };
  const Case cases[] = {{200, 0}, {204, 0}, {299, 0}, {199, 0x00640000 + 1199}, {302, 0x00640000 + 1302},
                        {404, 0x00640000 + 1404}, {0, 0x00640000 + 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Common::Error error;
    try {
      Mivo::Measurement::CheckHttpStatus(c.status, "body \xc3\xa9\xff");
    } catch (const Common::Error& raised) {
      error = raised;
    }
    EXPECT_EQ(error.GetCode(), c.code);
    if (!error) continue;
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"body \u00e9\ufffd");
  }
}

}  // namespace
