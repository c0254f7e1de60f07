// The cabinet maker for tests that commit packages with cabinets: makecab.exe
// is found beside the test program, as a program's own folder comes first
// in the search for a program; what a test gives it is a current folder of
// its own, where the package's commit writes its directive file, restored
// afterwards.
//
//   class CabTest : public platform::testing::MsiTest {
//     void SetUp() override { MsiTest::SetUp(); maker_.Work(root()); }
//     Msi::testing::CabinetMaker maker_;
//   };
#pragma once

#include <filesystem>
#include <string>

namespace Msi::testing {

class CabinetMaker {
 public:
  // Makes C:\work the current folder.
  void Work(const std::string& root) {
    work_ = root + "/drive_c/work";
    std::filesystem::create_directories(work_);
    if (saved_.empty()) saved_ = std::filesystem::current_path().string();
    std::filesystem::current_path(work_);
  }
  ~CabinetMaker() {
    if (!saved_.empty()) std::filesystem::current_path(saved_);
  }
  const std::string& WorkFolder() const { return work_; }

 private:
  std::string saved_;
  std::string work_;
};

}  // namespace Msi::testing
