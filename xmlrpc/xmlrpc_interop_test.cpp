// Python's xmlrpc.client against the library, both ways: what the library
// writes Python reads to the same values (64-bit integers at both ends of
// their range included), and what Python writes the library reads to the
// same values; hand-written documents with ex:i8 under its namespace are
// read by both alike; and the faults a server makes of the documents the
// fuzz run refuses are read by Python as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"
#include "xmlrpc/xmlrpc_fuzz_test_cases.h"
#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::Dump;
using xmlrpc_testing::MakeArray;
using xmlrpc_testing::MakeStruct;

// Exchanges documents with a Python script through files in a temporary directory and compares
// both sides as dump text. RunPython runs the script, PythonReads splits its output by file, and
// the tests match each part with the library's Dump. Wherever a dump is compared with Python's,
// this constant is passed to Dump, so that 64-bit and plain integers print alike.
constexpr bool kOneIntegerType = false;  // Python's dump does not tell i8 from int

// Returns what the script prints on standard output. The shell splits the arguments at blanks, so
// a path must not contain any. A script that exits with an error fails the test but does not stop
// it, and the output read so far is still returned.
std::string RunPython(const std::string& arguments) {
  const std::string command = std::string(PYTHON3_PATH) + " " + XMLRPC_CHECK_SCRIPT + " " + arguments;
  FILE* p = ::popen(command.c_str(), "r");
  // This text has no "== " line, so PythonReads makes an empty map of it and the callers fail when
  // they look up their paths.
  if (p == nullptr) return "cannot run python";
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // The output is read to its end first; pclose then waits for the process and gives its exit
  // status.
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

// What Python reads from each file, by path.
std::map<std::string, std::string> PythonReads(const std::vector<std::string>& paths) {
  // All files go to one run of the script, which saves starting Python for each of them.
  std::string arguments = "read";
  for (const std::string& path : paths) arguments += " " + path;
  std::map<std::string, std::string> reads;
  std::istringstream lines(RunPython(arguments));
  std::string line;
  std::string* current = nullptr;
  while (std::getline(lines, line)) {
    // A line "== " plus a path starts the part for that file, and the lines up to the next such
    // line are its dump. Searching backwards from position 0 can match only at the start of the
    // line.
    if (line.rfind("== ", 0) == 0) {
      // The entry is created even if no dump line follows. The pointer stays valid while later
      // paths are added, since a std::map does not move its elements.
      current = &reads[line.substr(3)];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  return reads;
}

// Every test gets its own directory, made before it and removed after it, so file names may repeat
// between tests.
class XmlRpcInteropTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = platform::testing::MakeTempDir("xmlrpc_interop"); }
  void TearDown() override { platform::testing::RemoveTree(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before Python is started. Binary mode keeps line ends as the library wrote them.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

// Values at the edges of their types: the smallest 32-bit integer, the smallest subnormal and the
// largest finite double, and a negative zero, whose sign is easily lost. The text mixes markup,
// "]]>" and characters of 2, 3 and 4 UTF-8 bytes, and one member name is not ASCII.
ulxr::Value EveryStandardType() {
  return MakeStruct({
      {"bool", ulxr::Boolean(true)},
      {"false", ulxr::Boolean(false)},
      {"int", ulxr::Integer(std::numeric_limits<std::int32_t>::min())},
      {"double", ulxr::Double(-1.0 / 3.0)},
      {"subnormal", ulxr::Double(4.9406564584124654e-324)},
      {"huge", ulxr::Double(1.7976931348623157e308)},
      {"zero", ulxr::Double(-0.0)},
      {"string", ulxr::RpcString("<&> ]]> \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\n\ttabbed")},
      {"empty", ulxr::RpcString("")},
      {"when", ulxr::DateTime("20240131T08:15:00")},
      {"bytes", ulxr::Base64(std::string("\0\xff\x10", 3) + " long enough for writers that break base64 into lines")},
      {"\xC3\xA9", MakeArray({})},
  });
}

ulxr::Value SixtyFourBitIntegers() {
  return MakeArray({ulxr::Integer8(std::numeric_limits<std::int64_t>::min()), ulxr::Integer8(0),
                    ulxr::Integer8(std::numeric_limits<std::int64_t>::max()),
                    MakeStruct({{"in a struct", ulxr::Integer8(-1)}})});
}

TEST_F(XmlRpcInteropTest, PythonReadsWhatTheLibraryWrites) {
  ulxr::MethodCall call("interop.every_type");
  call.addParam(EveryStandardType());
  call.addParam(SixtyFourBitIntegers());
  call.addParam(MakeArray({MakeArray({MakeArray({ulxr::Integer(1)})}), MakeStruct({{"a", EveryStandardType()}})}));
  ulxr::MethodCall bare("\xC3\xA9.no_params");
  const ulxr::MethodResponse result{SixtyFourBitIntegers()};
  const ulxr::MethodResponse nested{MakeStruct({{"list", MakeArray({EveryStandardType(), ulxr::Integer8(7)})}})};
  const ulxr::MethodResponse empty;
  const ulxr::MethodResponse fault(ulxr::ApplicationError, "It <failed> \xC3\xA9");

  struct Document {
    std::string name;
    std::string xml;
    std::string dump;
  };
  // The expected dump is made from the object itself, not from its XML read back, so an error in
  // the writer shows even if the library's own reader would accept it.
  const std::vector<Document> documents = {
      {"call.xml", call.getXml(), Dump(call, kOneIntegerType)},
      {"call_indented.xml", call.getXml(3), Dump(call, kOneIntegerType)},
      {"bare.xml", bare.getXml(), Dump(bare, kOneIntegerType)},
      {"result.xml", result.getXml(), Dump(result, kOneIntegerType)},
      {"nested.xml", nested.getXml(), Dump(nested, kOneIntegerType)},
      {"empty.xml", empty.getXml(), Dump(empty, kOneIntegerType)},
      {"fault.xml", fault.getXml(), Dump(fault, kOneIntegerType)},
  };
  std::vector<std::string> paths;
  for (const Document& d : documents) paths.push_back(Write(d.name, d.xml));
  const std::map<std::string, std::string> reads = PythonReads(paths);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(documents[i].name);
    const auto found = reads.find(paths[i]);
    // Stops the test before a missing entry is dereferenced.
    ASSERT_NE(found, reads.end());
    EXPECT_EQ(found->second, documents[i].dump);
  }
}

TEST_F(XmlRpcInteropTest, TheLibraryReadsWhatPythonWrites) {
  // Must come first: the script puts an .xml file and a .dump file for each name below into the
  // directory.
  RunPython("write " + dir_);
  const char* names[] = {"call_scalars", "call_nested", "call_no_params", "response_struct", "response_string",
                         "response_fault"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const std::string xml = platform::testing::ReadHostFile(dir_ + "/" + name + ".xml");
    const std::string expected = platform::testing::ReadHostFile(dir_ + "/" + name + ".dump");
    ASSERT_FALSE(xml.empty());
    // An empty expectation means that the script did not deliver, so the test stops before
    // comparing.
    ASSERT_FALSE(expected.empty());
    // The start of the name decides which reader is used, so a new file has to be named call or
    // response accordingly.
    if (name.rfind("call", 0) == 0) {
      EXPECT_EQ(Dump(xmlrpc_testing::ReadCall(xml), kOneIntegerType), expected);
    } else {
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse(xml), kOneIntegerType), expected);
    }
  }
}

TEST_F(XmlRpcInteropTest, HandWrittenExtensionIntegersReadAlike) {
  const std::string ns = "xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\"";
  struct Document {
    const char* name;
    std::string xml;
    const char* dump;  // the library's, which tells i8 from int
  };
  // The first document holds the smallest 64-bit integer, the second the largest. The blanks
  // around -42 must be ignored. Dumps show names in hex: 626967 is "big" and 6e is "n".
  const std::vector<Document> documents = {
      {"response.xml",
       "<?xml version=\"1.0\"?>\n<methodResponse " + ns +
           ">\n<params>\n<param>\n<value><ex:i8>-9223372036854775808</ex:i8></value>\n</param>\n</params>\n"
           "</methodResponse>\n",
       "response\ni8:-9223372036854775808\n"},
      {"call.xml",
       "<?xml version='1.0' encoding='UTF-8'?><methodCall " + ns +
           "><methodName>big</methodName><params>"
           "<param><value><array><data><value><ex:i8>9223372036854775807</ex:i8></value><value><int>3</int></value>"
           "<value><ex:i8>0</ex:i8></value></data></array></value></param>"
           "<param><value><struct><member><name>n</name><value><ex:i8> -42 </ex:i8></value></member></struct>"
           "</value></param></params></methodCall>",
       "call 626967\narray[i8:9223372036854775807,int:3,i8:0]\nstruct{6e=i8:-42}\n"},
  };
  for (const Document& d : documents) {
    SCOPED_TRACE(d.name);
    const std::string path = Write(d.name, d.xml);
    const bool is_call = std::string(d.name) == "call.xml";
    const std::string ours = is_call ? Dump(xmlrpc_testing::ReadCall(d.xml)) : Dump(xmlrpc_testing::ReadResponse(d.xml));
    // The library's own reading is checked first with the integer types kept apart; the comparison
    // with Python below cannot see that difference.
    EXPECT_EQ(ours, d.dump);
    const std::string ours_as_python =
        is_call ? Dump(xmlrpc_testing::ReadCall(d.xml), kOneIntegerType)
                : Dump(xmlrpc_testing::ReadResponse(d.xml), kOneIntegerType);
    // A path that the script did not report gives an empty string here, which fails the
    // comparison.
    EXPECT_EQ(PythonReads({path})[path], ours_as_python);
  }
}

TEST_F(XmlRpcInteropTest, PythonReadsTheFaultsOfRefusedDocuments) {
  const xmlrpc_fuzz_testing::FuzzRun run = xmlrpc_fuzz_testing::RunFuzz();
  // Without enough faults the loops below would pass while checking little or nothing.
  ASSERT_GT(run.faults.size(), 100u);
  std::vector<std::string> paths;
  std::vector<std::string> dumps;
  for (const auto& [code, why] : run.faults) {
    const ulxr::MethodResponse fault(code, why);
    // The count of paths before this one is added serves as its number, so the files are
    // fault0.xml, fault1.xml and so on, and paths and dumps keep the same index.
    paths.push_back(Write("fault" + std::to_string(paths.size()) + ".xml", fault.getXml()));
    dumps.push_back(Dump(fault, kOneIntegerType));
  }
  const std::map<std::string, std::string> reads = PythonReads(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(dumps[i]);
    const auto found = reads.find(paths[i]);
    ASSERT_NE(found, reads.end());
    EXPECT_EQ(found->second, dumps[i]);
  }
}

}  // namespace
