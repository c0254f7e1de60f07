// Loading the shared library sets the run-time library's invalid-parameter
// handler when the process has none, and unloading it removes the handler
// again only while it is still the library's own.
//
// This program does not link the library: it loads it with dlopen, so the
// library's load and unload steps run inside each test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/crt/invalid_parameter.h"

namespace {

void ProcessHandler(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}
void LaterHandler(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}

bool LibraryIsLoaded() {
  void* handle = ::dlopen(ULXMLRPCPP_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

class XmlRpcLibraryLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(LibraryIsLoaded());
    _set_invalid_parameter_handler(nullptr);
  }
  void TearDown() override { _set_invalid_parameter_handler(nullptr); }

  void Load() {
    library_ = ::dlopen(ULXMLRPCPP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
  }
  void Unload() {
    ASSERT_EQ(::dlclose(library_), 0) << ::dlerror();
    library_ = nullptr;
    ASSERT_FALSE(LibraryIsLoaded()) << "the library stayed loaded, so its unload step did not run";
  }

  void* library_ = nullptr;
};

TEST_F(XmlRpcLibraryLoadTest, InstallsAHandlerThatDoesNothingAndRemovesItAgain) {
  Load();
  const _invalid_parameter_handler installed = _get_invalid_parameter_handler();
  ASSERT_NE(installed, nullptr);
  EXPECT_NE(installed, &ProcessHandler);
  installed(u"expression", u"function", u"file", 1, 0);  // returns, ends nothing
  Unload();
  EXPECT_EQ(_get_invalid_parameter_handler(), nullptr);
}

TEST_F(XmlRpcLibraryLoadTest, LeavesTheProcessHandlerAlone) {
  _set_invalid_parameter_handler(&ProcessHandler);
  Load();
  EXPECT_EQ(_get_invalid_parameter_handler(), &ProcessHandler);
  Unload();
  EXPECT_EQ(_get_invalid_parameter_handler(), &ProcessHandler);
}

TEST_F(XmlRpcLibraryLoadTest, KeepsAHandlerSetWhileItWasLoaded) {
  Load();
  EXPECT_NE(_get_invalid_parameter_handler(), nullptr);
  _set_invalid_parameter_handler(&LaterHandler);
  Unload();
  EXPECT_EQ(_get_invalid_parameter_handler(), &LaterHandler);
}

TEST_F(XmlRpcLibraryLoadTest, EachLoadSetsItAfresh) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Load();
    EXPECT_NE(_get_invalid_parameter_handler(), nullptr);
    Unload();
    EXPECT_EQ(_get_invalid_parameter_handler(), nullptr);
  }
}

}  // namespace
