// The program exports the 28 collector functions with C linkage under their
// GC names: its own dynamic symbol table, read with nm, lists each one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "platform/testing/platform_test.h"
#include "runtime/collector.h"

namespace {

// In ordinal order.
const char* const kExports[] = {
    "GCAddLink",          "GCAddMember",           "GCAddObject",      "GCAddObjectDebug",  "GCAttach",
    "GCCaptureHook",      "GCCleanup",             "GCConstructorHook", "GCCreateEvent",    "GCDestructorHook",
    "GCDetach",           "GCMemberRefAlloc",      "GCMemberRefFree",  "GCRefObjectAlloc",  "GCRefObjectAllocDebug",
    "GCRefObjectFree",    "GCRefObjectFreeDebug",  "GCReleaseEvent",   "GCReleaseHook",     "GCReleaseLink",
    "GCReleaseMember",    "GCReleaseObject",       "GCResetLink",      "GCResetMember",     "GCResolveMember",
    "GCReuseObject",      "GCShowBlocks",          "GCTrace"};

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// call gives an empty path.
std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class CollectorExportsTest : public platform::testing::PlatformTest {};

// Runs nm on the running program and collects the names of its code symbols, then looks up each
// expected name. The assertion on the table size stops the build if a name is added or dropped
// without the count.
TEST_F(CollectorExportsTest, NmListsAllTwentyEightExportsAsDefinedCode) {
  static_assert(sizeof kExports / sizeof kExports[0] == 28);
  // -D reads the dynamic symbol table, where exports must appear; a function that is merely linked
  // in would not show there. The quotes keep a path with spaces in one piece.
  std::string command = std::string(NM_PATH) + " -D --defined-only '" + SelfPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> code_symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol prints as address, type and name. T is global code and W a weak definition;
    // data symbols and lines with fewer fields are passed over.
    if (fields >> address >> type >> name && (type == "T" || type == "W")) code_symbols.insert(name);
  }
  // A missing or failing nm shows up here as a nonzero status, before the names are compared.
  ASSERT_EQ(pclose(pipe), 0);
  for (const char* name : kExports) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code_symbols.count(name), 1u);
  }
}

TEST_F(CollectorExportsTest, TheExportedNamesReachTheCollector) {
  void* attach = dlsym(RTLD_DEFAULT, "GCAttach");
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uint32_t (*)(std::uint32_t)>(attach)(0), 1u);
  // Equal addresses show that a lookup by name finds the very function this test is linked with,
  // not another definition of that name.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "GCReleaseObject"), reinterpret_cast<void*>(&GCReleaseObject));
}

}  // namespace
