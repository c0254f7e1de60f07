// Points the layer's log (PLATFORM_LOG) at a file of the test's own for the
// life of a scope, and reads back what was written to it.
//
//   platform::testing::ScopedLayerLog log(root() + "/layer.log");
//   OutputDebugStringW(u"hello");
//   EXPECT_NE(log.Text().find("hello"), std::string::npos);
#pragma once

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace platform::testing {

class ScopedLayerLog {
 public:
  explicit ScopedLayerLog(std::string path) : path_(std::move(path)) {
    if (const char* old = std::getenv("PLATFORM_LOG")) previous_ = old;
    setenv("PLATFORM_LOG", path_.c_str(), 1);
  }
  ~ScopedLayerLog() {
    if (previous_) {
      setenv("PLATFORM_LOG", previous_->c_str(), 1);
    } else {
      unsetenv("PLATFORM_LOG");
    }
  }
  ScopedLayerLog(const ScopedLayerLog&) = delete;
  ScopedLayerLog& operator=(const ScopedLayerLog&) = delete;

  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
