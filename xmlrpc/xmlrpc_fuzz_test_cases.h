// The bounded fuzz run of the text and binary XML readers over mutated
// calls and responses, shared by the fuzz test and the interop test that
// hands the faults it produced to Python.
//
// Valid documents are mutated by a fixed pseudo-random sequence (so a
// failure repeats): bytes flipped or overwritten with bytes that matter to
// the form, ranges deleted, repeated or cut off, and for text XML pieces of
// markup put in. Each mutant is read in one to three pieces; a document a
// reader accepts is written and read back again.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/fuzz_random.h"
#include "xmlrpc/xmlrpc_test_util.h"

namespace xmlrpc_fuzz_testing {

using xmlrpc_testing::MakeArray;
using xmlrpc_testing::MakeStruct;

using MutationSequence = platform_testing::FuzzRandom;

inline ulxr::Value SeedValue(bool binary) {
  ulxr::Array items = MakeArray({ulxr::Integer(-7), ulxr::Integer8(std::numeric_limits<std::int64_t>::min()),
                                 ulxr::Boolean(true), ulxr::Double(2.5), ulxr::RpcString("a <b> & c"),
                                 ulxr::DateTime("20240131T08:15:00"), ulxr::Base64("bytes\0\xff")});
  if (binary) items.addItem(ulxr::BinaryData(std::string("\0\x01\x45\xc3", 4)));
  return MakeStruct({{"items", items}, {"nested", MakeArray({MakeStruct({{"k", ulxr::Integer8(9)}}), ulxr::Array()})}});
}

struct Seed {
  bool binary;
  bool call;
  std::string bytes;
};

inline std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  for (const bool binary : {false, true}) {
    ulxr::MethodCall call("fuzz.call");
    call.addParam(SeedValue(binary));
    call.addParam(ulxr::Integer(1));
    const ulxr::MethodResponse response{SeedValue(binary)};
    const ulxr::MethodResponse fault(-32500, "fault text");
    if (binary) {
      seeds.push_back({true, true, call.getWbXml()});
      seeds.push_back({true, false, response.getWbXml()});
      seeds.push_back({true, false, fault.getWbXml()});
    } else {
      seeds.push_back({false, true, call.getXml()});
      seeds.push_back({false, false, response.getXml(1)});
      seeds.push_back({false, false, fault.getXml()});
    }
  }
  return seeds;
}

inline void Mutate(MutationSequence* r, bool binary, std::string* bytes) {
  static const char kTextBytes[] = {'<', '>', '&', '/', '"', ';', ' ', '\0', '\xff', '\x80', '9', '-', '#', 'x'};
  static const unsigned char kBinaryBytes[] = {0x00, 0x01, 0x03, 0x45, 0x46, 0x48, 0x4f, 0x53, 0x75, 0xc3,
                                               0x80, 0xff, 0x7f, 0x05, 0x83, 0x6a};
  static const char* const kMarkup[] = {"<value>", "</value>", "<array><data>", "</data></array>", "<struct>",
                                        "<member><name>n</name>", "<ex:i8>", "</ex:i8>", "<i4>", "&amp;", "&#0;",
                                        "<![CDATA[", "]]>", "<binaryData>", "<?pi?>", "<!DOCTYPE x>"};
  const int rounds = 1 + static_cast<int>(r->Below(3));
  for (int round = 0; round < rounds && !bytes->empty(); ++round) {
    const std::size_t size = bytes->size();
    const std::size_t at = r->Below(size);
    switch (r->Below(binary ? 6 : 7)) {
      case 0:
        (*bytes)[at] = static_cast<char>((*bytes)[at] ^ (1u << r->Below(8)));
        break;
      case 1:
        (*bytes)[at] = binary ? static_cast<char>(kBinaryBytes[r->Below(sizeof kBinaryBytes)])
                              : kTextBytes[r->Below(sizeof kTextBytes)];
        break;
      case 2:
        bytes->erase(at, 1 + r->Below(16));
        break;
      case 3:
        bytes->insert(at, bytes->substr(r->Below(size), 1 + r->Below(24)));
        break;
      case 4:
        bytes->resize(at);
        break;
      case 5:
        bytes->insert(at, 1, static_cast<char>(r->Next()));
        break;
      default:
        bytes->insert(at, kMarkup[r->Below(sizeof kMarkup / sizeof kMarkup[0])]);
        break;
    }
  }
}

template <typename Parser>
void Feed(MutationSequence* r, Parser& parser, const std::string& bytes) {
  const std::size_t first = r->Below(3) == 0 ? r->Below(bytes.size() + 1) : bytes.size();
  const std::size_t second = first + r->Below(bytes.size() - first + 1);
  parser.parse(bytes.data(), first, false);
  parser.parse(bytes.data() + first, second - first, false);
  parser.parse(bytes.data() + second, bytes.size() - second, true);
}

// Reads the document; true when accepted, with `written` the document
// written again in the same form.
inline bool Read(MutationSequence* r, const Seed& kind, const std::string& bytes, std::string* written) {
  if (kind.binary && kind.call) {
    ulxr::MethodCallParserWb parser;
    Feed(r, parser, bytes);
    *written = parser.getMethodCall().getWbXml();
  } else if (kind.binary) {
    ulxr::MethodResponseParserWb parser;
    Feed(r, parser, bytes);
    *written = parser.getMethodResponse().getWbXml();
  } else if (kind.call) {
    ulxr::MethodCallParser parser;
    Feed(r, parser, bytes);
    *written = parser.getMethodCall().getXml();
  } else {
    ulxr::MethodResponseParser parser;
    Feed(r, parser, bytes);
    *written = parser.getMethodResponse().getXml();
  }
  return true;
}

// What a fuzz run found.
struct FuzzRun {
  int accepted = 0;
  int refused = 0;
  // What should not have happened, each with the mutant's bytes.
  std::vector<std::string> failures;
  // The fault code and text of each refusal, once each.
  std::set<std::pair<int, std::string>> faults;
};

inline FuzzRun RunFuzz() {
  constexpr int kMutantsPerSeed = 700;
  MutationSequence r(0x49C0FFEE12345678ull);
  FuzzRun run;
  for (const Seed& seed : Seeds()) {
    for (int i = 0; i < kMutantsPerSeed; ++i) {
      std::string bytes = seed.bytes;
      Mutate(&r, seed.binary, &bytes);
      const std::string where = std::string(seed.binary ? "binary" : "text") + (seed.call ? " call" : " response") +
                                " mutant " + std::to_string(i) + ": " + platform::testing::HexDump(bytes);
      std::string written;
      try {
        Read(&r, seed, bytes, &written);
      } catch (const ulxr::Exception& e) {
        ++run.refused;
        run.faults.emplace(e.getFaultCode(), e.why());
        continue;
      } catch (const std::exception& e) {
        run.failures.push_back(where + ": not the library's exception: " + e.what());
        continue;
      }
      ++run.accepted;
      // What was accepted is a document like any other.
      std::string again;
      try {
        Read(&r, seed, written, &again);
      } catch (const std::exception& e) {
        run.failures.push_back(where + ": the document written again was refused: " + e.what());
        continue;
      }
      if (again != written) run.failures.push_back(where + ": written again, it reads differently");
    }
  }
  return run;
}

}  // namespace xmlrpc_fuzz_testing
