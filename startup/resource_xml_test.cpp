// "resource.xml" lookups: text and binary forms, exact keys, absent and partial documents.
#include "startup/resource_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/xml_document.h"
#include "fs/xml_file.h"
#include "platform/testing/platform_test.h"
#include "startup/catalogue_loader.h"

namespace {

// Feeds documents from memory to the lookups by putting a resource-open hook in place for each
// test. Serve stores the bytes and drops the cached document, so the next Get parses the new bytes
// through the hook. The bytes and the presence flag are globals because the hook is a plain
// function pointer and cannot carry the fixture with it.
std::string g_resource_bytes;
bool g_resource_present = false;

i_file* OpenTestResource(const char* name) {
  if (!g_resource_present || std::string(name) != "resource.xml") return nullptr;
  // The caller owns the file; LoadResourceXml puts it straight into a unique_ptr.
  return new MemoryFile(std::vector<std::uint8_t>(g_resource_bytes.begin(), g_resource_bytes.end()));
}

class ResourceXmlTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    previous_ = Common::SetResourceOpenHook(&OpenTestResource);
  }
  void TearDown() override {
    Common::SetResourceOpenHook(previous_);
    g_resource_present = false;
    // Drops the tree parsed from this test's bytes, which would otherwise go on answering lookups
    // after the hook is put back.
    ResourceXml::ResetForTesting();
    PlatformTest::TearDown();
  }
  void Serve(const std::string& bytes) {
    g_resource_bytes = bytes;
    g_resource_present = true;
    ResourceXml::ResetForTesting();
  }
  static std::u16string Get(const char* key) {
    const char16_t* text = GetResourceString(key);
    // The marker keeps an absent key apart from an entry whose value is empty, as the "empty" case
    // needs.
    return text != nullptr ? std::u16string(text) : u"<null>";
  }

  Common::ResourceOpenHook previous_ = nullptr;
};

TEST_F(ResourceXmlTest, TextFormKeysAreExact) {
  Serve(
      "<resource>\n"
      "  <string name=\"storage_dir_name\">Vaultkeep Data</string>\n"
      "  <string name=\"UPPER\">1</string>\n"
      "  <other name=\"other_key\">not a string</other>\n"
      "  <string name=\"twice\">first</string><string name=\"twice\">second</string>\n"
      "  <string name=\"mixed\">head<b/>tail</string>\n"
      "  <string name=\"empty\"/>\n"
      "</resource>");
  EXPECT_EQ(Get("storage_dir_name"), u"Vaultkeep Data");
  EXPECT_EQ(Get("UPPER"), u"1");
  EXPECT_EQ(Get("upper"), u"<null>");
  EXPECT_EQ(Get("storage_dir"), u"<null>");
  EXPECT_EQ(Get("storage_dir_name_"), u"<null>");
  EXPECT_EQ(Get("other_key"), u"<null>");
  EXPECT_EQ(Get("twice"), u"first");
  EXPECT_EQ(Get("mixed"), u"head");
  EXPECT_EQ(Get("empty"), u"");
  // The text stays where it is for the rest of the run.
  EXPECT_EQ(GetResourceString("UPPER"), GetResourceString("UPPER"));
}

TEST_F(ResourceXmlTest, BinaryFormsServeTheSameKeys) {
  // The literals are split because a hex escape takes in every hex digit after it: "\x01" "a" is
  // two bytes, while "\x01a" would be the single byte 0x1A.
  static const char kOld[] =
      "BXML\x01\x01" "\x00\x08" "resource" "\x00\x02\x00"
      "\x01\x06" "string" "\x01" "\x02\x04" "name" "\x01" "a" "\x01" "\x01" "x" "\x00";
  static const char kNew[] =
      "BXML\x02\x01" "\x01\x08" "resource" "\x00\x00"
      "\x02\x06" "string" "\x03\x04" "name" "\x02" "a" "\x00" "\x02" "x" "\x00" "\x00\x00";
  // The explicit length carries the zero bytes inside the form, where a plain C string would stop,
  // and the minus one leaves out the literal's own terminator.
  const std::string old_form(kOld, sizeof kOld - 1);
  const std::string new_form(kNew, sizeof kNew - 1);
  for (const std::string& bytes : {old_form, new_form}) {
    SCOPED_TRACE(bytes[4] == 1 ? "old form" : "new form");
    Serve(bytes);
    EXPECT_EQ(Get("a"), u"x");
    EXPECT_EQ(Get("A"), u"<null>");
  }
}

TEST_F(ResourceXmlTest, MissingOrBrokenDocuments) {
  g_resource_present = false;
  ResourceXml::ResetForTesting();
  EXPECT_EQ(ResourceXml::Instance(), nullptr);
  EXPECT_EQ(Get("a"), u"<null>");

  Serve("not xml at all");
  // Here the file opens but yields no root, so the null comes from the root check rather than from
  // the hook.
  EXPECT_EQ(ResourceXml::Instance(), nullptr);

  // A tree cut short still serves the keys it holds.
  Serve("<resource><string name=\"kept\">yes</string><string name=\"cut\">no");
  EXPECT_NE(ResourceXml::Instance(), nullptr);
  EXPECT_EQ(Get("kept"), u"yes");
}

}  // namespace
