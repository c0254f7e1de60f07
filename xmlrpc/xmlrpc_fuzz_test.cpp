// A short, bounded fuzz run of the text and binary XML readers over mutated
// calls and responses (xmlrpc_fuzz_test_cases.h).
//
// A reader must answer with a document or with one of the library's
// exceptions, never crash (the sanitizers watch) or throw anything else; a
// document it accepts must write and read back to the same document. A
// refusal becomes a fault as a server answers with it, which must write as
// text and read back with the same code and text.
#include <gtest/gtest.h>

#include <string>

#include "xmlrpc/xmlrpc_fuzz_test_cases.h"

namespace {

TEST(XmlRpcFuzzTest, MutatedDocumentsAreReadOrRefused) {
  const xmlrpc_fuzz_testing::FuzzRun run = xmlrpc_fuzz_testing::RunFuzz();
  for (const std::string& failure : run.failures) ADD_FAILURE() << failure;
  // The run reached both outcomes, so it exercised more than one path.
  EXPECT_GT(run.accepted, 100);
  EXPECT_GT(run.refused, 1000);

  for (const auto& [code, why] : run.faults) {
    SCOPED_TRACE(testing::Message() << code << " " << platform::testing::HexDump(why));
    // Messages quote a little of the input, never all of it.
    EXPECT_LT(why.size(), 400u);
    try {
      const ulxr::MethodResponse back = xmlrpc_testing::ReadResponse(ulxr::MethodResponse(code, why).getXml());
      EXPECT_EQ(xmlrpc_testing::Dump(back), xmlrpc_testing::Dump(ulxr::MethodResponse(code, why)));
    } catch (const ulxr::Exception& e) {
      ADD_FAILURE() << "the fault cannot be written or read: " << e.why();
    }
  }
}

}  // namespace
