// New GUIDs and their packed forms, checked with Python's uuid module.
#include "msi/core/msi_guid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/network/rpc.h"

namespace {

class MsiGuidInteropTest : public platform::testing::PlatformTest {};

TEST_F(MsiGuidInteropTest, AgreesWithPythonUuid) {
  // Python reads each 36-character GUID and packs it its own way: each field
  // of the canonical form reversed, the last two groups byte by byte.
  std::string lines;
  std::vector<std::u16string> packed;
  for (int i = 0; i < 20; ++i) {
    std::u16string text;
    ASSERT_TRUE(Msi::CreateGuid(text, false));
    UUID uuid;
    std::string narrow = platform::ToUtf8(text);
    ASSERT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(narrow.data()), &uuid), RPC_S_OK);
    packed.push_back(Msi::PackedGuid(uuid));
    lines += narrow + "\n";
  }
  std::string input = root() + "/guids.txt";
  WriteHostFile(input, lines);
  const char* script =
      "import sys, uuid\n"
      "for line in open(sys.argv[1]):\n"
      "    u = uuid.UUID(line.strip())\n"
      "    assert str(u) == line.strip(), 'not canonical'\n"
      "    assert u.version == 4 and u.variant == uuid.RFC_4122, 'not random'\n"
      "    g = str(u).split('-')\n"
      "    p = g[0][::-1] + g[1][::-1] + g[2][::-1]\n"
      "    p += ''.join(b[::-1] for s in g[3:] for b in (s[i:i+2] for i in range(0, len(s), 2)))\n"
      "    print(p.upper())\n";
  std::string script_path = root() + "/pack.py";
  WriteHostFile(script_path, script);
  std::FILE* pipe = ::popen((std::string(PYTHON3_PATH) + " " + script_path + " " + input).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  std::string expected;
  for (const auto& p : packed) expected += platform::ToUtf8(p) + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
