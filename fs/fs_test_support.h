// Shared pieces of the file-system model's tests.
#pragma once

#include <string>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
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

inline std::u16string TextOf(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  return text;
}

}  // namespace fs_testing
