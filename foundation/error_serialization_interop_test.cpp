// Serialised error chains against an independent Python reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error_serialization.h"
#include "foundation/interop_test_util.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Checks the byte format in both directions against the Python script error_chain_check.py, so
// that an error shared by the C++ writer and reader still shows. One test serializes a chain here
// and compares the script's listing of it with expected lines; the other gives the script such a
// listing and reads the bytes it produces. Both listings use the same lines: record with code and
// tag in decimal, text and property values in hex, numbers in decimal, and end.
class ErrorChainInteropTest : public platform::testing::PlatformTest {
 protected:
  // Asks the same system call as the writer, so the expected path holds wherever the test program
  // is located.
  std::string ModulePathHex() {
    char16_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return interop::Hex(platform::ToUtf8(std::u16string_view(buffer, n)));
  }
};

TEST_F(ErrorChainInteropTest, PythonReadsOurChainWithTheSameFields) {
  std::u16string text = u"gr\u00fc\u00df \U0001F600 ";
  text += static_cast<char16_t>(0xD800);  // an unpaired surrogate travels as three bytes
  text += u"!";
  Error error(0x0123456789ABCDEF, 0x40002, text.c_str());
  Error middle(ErrorNode::CreateWithTexts(0x1111111122222222, 0x50001, u"Message", u"Disk space"));
  middle.AddWin32Cause(5);
  // Attached after middle has its own cause: once error shares middle's record, a cause added to
  // middle would go to a copy and be absent from this chain.
  error.SetCause(middle);
  std::u16string system_text;
  middle.GetCause().GetText(system_text);

  ByteBuffer bytes = SerializeErrorChain(error);
  std::string chain(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> got = interop::Lines(interop::RunChecker("error_chain_check.py", "read", interop::Hex(chain)));
  // 262146 is 0x40002 and 2147942405 is 0x80070005, the HRESULT form of Win32 error 5. The second
  // record shows $module because its kind lists it; the third is neither first nor lists it.
  std::vector<std::string> expected = {
      "record 262146 81985529216486895",
      "text 6772c3bcc39f20f09f988020eda08021",
      "prop $module W " + ModulePathHex(),
      "end",
      "record 327681 1229782938533634594",
      "text " + interop::Hex("Message"),
      "prop MonitorType W " + interop::Hex("Disk space"),
      "prop $module W " + ModulePathHex(),
      "end",
      "record 65520 13630423262120753348",
      "text " + interop::Hex(platform::ToUtf8(system_text)),
      "prop code N 2147942405",
      "end",
  };
  EXPECT_EQ(got, expected);
}

TEST_F(ErrorChainInteropTest, WeReadPythonsChainWithTheSameFields) {
  // The all-ones tag and number would expose a truncated or sign-changed value.
  std::string description =
      "record 12451969 18446744073709551615\n"
      "text " + interop::Hex("Zeile 1\nZeile 2") + "\n"
      "prop function A " + interop::Hex("CreateFileW") + "\n"
      "prop path W " + interop::Hex("C:\\gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80") + "\n"
      "prop odd W eda080\n"
      "prop narrow A e9\n"
      "prop Hints N 18446744073709551615\n"
      "end\n"
      "record 65520 5\n"
      "text\n"
      "prop code N 2147942405\n"
      "end\n";
  std::string hex = interop::RunChecker("error_chain_check.py", "write", description);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::string bytes = interop::Unhex(hex);
  Error back = DeserializeErrorChain(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(back);
  const ErrorNode* n = back.Node();
  EXPECT_EQ(n->code, 12451969u);
  EXPECT_EQ(n->line_tag(), 18446744073709551615u);
  std::u16string text;
  back.GetText(text);
  EXPECT_EQ(text, u"Zeile 1\nZeile 2");
  EXPECT_STREQ(n->kind->PropertyNames(n), "function,path,odd,narrow,Hints");
  EXPECT_STREQ(n->kind->GetAnsiText(n, "function"), "CreateFileW");
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "path")), u"C:\\gr\u00fc\u00dfe \U0001F600");
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "odd")), std::u16string(1, static_cast<char16_t>(0xD800)));
  // A lone 0xE9 is not valid UTF-8; it comes through because "A" values are copied as raw bytes,
  // without conversion.
  EXPECT_STREQ(n->kind->GetAnsiText(n, "narrow"), "\xe9");
  EXPECT_EQ(n->kind->GetNumber(n, "Hints"), 18446744073709551615u);
  ASSERT_NE(n->cause, nullptr);
  EXPECT_EQ(n->cause->code, 0xFFF0u);
  EXPECT_EQ(n->cause->line_tag(), 5u);
  EXPECT_EQ(n->cause->kind->GetNumber(n->cause, "code"), 0x80070005u);
  EXPECT_EQ(n->cause->cause, nullptr);
}

}  // namespace
}  // namespace Common
