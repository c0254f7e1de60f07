// Shared pieces of the file-system model's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "fs/i_file.h"
#include "platform/testing/platform_test.h"

namespace fs_testing {

// A fresh machine per test, and catalogue texts for the module-4 codes: the
// loaded catalogue when the test main has one, else Corvane's built-in table.
class FsTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    if (Common::CurrentCatalogueProgram() == nullptr) Common::UseCatalogueProgram(&Common::CorvaneCatalogue(), nullptr);
  }
};

// Everything a file gives from where it stands to its end.
inline std::string ReadAll(rio_file* file) {
  std::string out;
  std::vector<char> buffer(40000);
  for (;;) {
    std::uint32_t got = 0;
    file->read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
    if (got == 0) break;
    out.append(buffer.data(), got);
  }
  return out;
}

// The "function" property of a record that names the failing call, or null.
inline const char* FunctionOf(const Common::Error& error) {
  const Common::ErrorNode* node = error.Node();
  return node == nullptr ? nullptr : node->kind->GetAnsiText(node, "function");
}

// The Win32 error carried as the cause (0 when there is none).
inline std::uint32_t Win32CauseOf(const Common::Error& error) {
  Common::Error cause = error.GetCause();
  if (!cause) return 0;
  return static_cast<std::uint32_t>(cause.Node()->kind->GetNumber(cause.Node(), "code")) & 0xFFFFu;
}

inline std::u16string TextOf(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  return text;
}

}  // namespace fs_testing
