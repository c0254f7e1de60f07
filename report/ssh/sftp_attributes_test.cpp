// The SFTP attribute reader of versions 3 to 6 and the name-list reader,
// over byte strings written by hand from the protocol drafts.
#include "report/ssh/sftp_attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string U32(std::uint32_t n) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  return out;
}
std::string U64(std::uint64_t n) { return U32(static_cast<std::uint32_t>(n >> 32)) + U32(static_cast<std::uint32_t>(n)); }
std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }
std::string Byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

bool Read(const std::string& bytes, std::uint32_t version, SSH::SftpAttributes* out, std::size_t* used = nullptr) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* start = at;
  bool ok = SSH::ReadAttributes(out, &at, start + bytes.size(), version);
  if (used != nullptr) *used = static_cast<std::size_t>(at - start);
  return ok;
}

TEST(SftpAttributesTest, EachVersionsLayout) {
  struct Case {
    const char* name;
    std::uint32_t version;
    std::string bytes;
    std::uint32_t valid;
    SSH::SftpAttributes expected;
  };
  auto expect = [](auto fill) {
    SSH::SftpAttributes a;
    fill(a);
    return a;
  };
  const Case cases[] = {
      {"v3 size, uid/gid, permissions, times", 3,
       U32(0x0F) + U64(70000) + U32(1000) + U32(100) + U32(0100644) + U32(1700000000) + U32(1700000100), 0xAD,
       expect([](SSH::SftpAttributes& a) {
         a.size = 70000;
         a.owner = "1000";
         a.group = "100";
         a.permissions = 0100644;
         a.access_time.seconds = 1700000000;
         a.modification_time.seconds = 1700000100;
       })},
      {"v3 extended pairs, the later value kept", 3,
       U32(0x80000000) + U32(2) + Str("x@example.com") + Str("1") + Str("x@example.com") + Str("2"), 0,
       expect([](SSH::SftpAttributes& a) { a.extended["x@example.com"] = "2"; })},
      {"v4 type, owner and group names, times without sub-seconds", 4,
       U32(0x1 | 0x80 | 0x4 | 0x8 | 0x10 | 0x20) + Byte(2) + U64(4096) + Str("root") + Str("staff") + U32(040755) +
           U64(1600000000) + U64(1600000001) + U64(1600000002),
       0xBD, expect([](SSH::SftpAttributes& a) {
         a.type = 2;
         a.size = 4096;
         a.owner = "root";
         a.group = "staff";
         a.permissions = 040755;
         a.access_time.seconds = 1600000000;
         a.creation_time.seconds = 1600000001;
         a.modification_time.seconds = 1600000002;
       })},
      {"v4 sub-second times and an ACL", 4,
       U32(0x8 | 0x20 | 0x40 | 0x100) + Byte(1) + U64(10) + U32(500000000) + U64(20) + U32(999999999) + Str("acl"),
       0x68, expect([](SSH::SftpAttributes& a) {
         a.type = 1;
         a.access_time = {10, 500000000};
         a.modification_time = {20, 999999999};
         a.acl = "acl";
       })},
      {"v5 attribute bits", 5, U32(0x200) + Byte(1) + U32(0x80), 0x200, expect([](SSH::SftpAttributes& a) {
         a.type = 1;
         a.attribute_bits = 0x80;
       })},
      {"v6 creation time, allocation size, bits, hint, MIME type, links, untranslated name", 6,
       U32(0x1 | 0x400 | 0x10 | 0x100 | 0x200 | 0x800 | 0x1000 | 0x2000 | 0x4000) + Byte(1) + U64(5) + U64(4096) +
           U64(1500000000) + U32(250000000) + U32(0x4) + U32(0xFF) + Byte(2) + Str("text/plain") + U32(3) +
           Str("raw"),
       0x7E11, expect([](SSH::SftpAttributes& a) {
         a.type = 1;
         a.size = 5;
         a.allocation_size = 4096;
         a.creation_time = {1500000000, 250000000};
         a.attribute_bits = 0x4;
         a.attribute_bits_valid = 0xFF;
         a.text_hint = 2;
         a.mime_type = "text/plain";
         a.link_count = 3;
         a.untranslated_name = "raw";
       })},
      {"v6 change time read and not kept, the modification time before it", 6,
       U32(0x20 | 0x8000 | 0x100) + Byte(1) + U64(30) + U32(1) + U64(40) + U32(2), 0x20,
       expect([](SSH::SftpAttributes& a) {
         a.type = 1;
         a.modification_time = {30, 1};
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSH::SftpAttributes a;
    std::size_t used = 0;
    ASSERT_TRUE(Read(c.bytes + "tail", c.version, &a, &used));
    EXPECT_EQ(used, c.bytes.size());
    EXPECT_EQ(a.valid, c.valid);
    const SSH::SftpAttributes& e = c.expected;
    EXPECT_EQ(a.type, e.type);
    EXPECT_EQ(a.size, e.size);
    EXPECT_EQ(a.allocation_size, e.allocation_size);
    EXPECT_EQ(a.owner, e.owner);
    EXPECT_EQ(a.group, e.group);
    EXPECT_EQ(a.permissions, e.permissions);
    for (auto [got, want] : {std::pair{a.access_time, e.access_time}, std::pair{a.creation_time, e.creation_time},
                             std::pair{a.modification_time, e.modification_time}}) {
      EXPECT_EQ(got.seconds, want.seconds);
      EXPECT_EQ(got.nanoseconds, want.nanoseconds);
    }
    EXPECT_EQ(a.acl, e.acl);
    EXPECT_EQ(a.attribute_bits, e.attribute_bits);
    EXPECT_EQ(a.attribute_bits_valid, e.attribute_bits_valid);
    EXPECT_EQ(a.text_hint, e.text_hint);
    EXPECT_EQ(a.mime_type, e.mime_type);
    EXPECT_EQ(a.link_count, e.link_count);
    EXPECT_EQ(a.untranslated_name, e.untranslated_name);
    EXPECT_EQ(a.extended, e.extended);
  }
}

// Flags a version does not define, and attributes cut short anywhere,
// refuse the whole record and leave the output alone.
TEST(SftpAttributesTest, RefusedAttributes) {
  struct Case {
    const char* name;
    std::uint32_t version;
    std::string bytes;
  };
  const Case cases[] = {
      {"v4 with version 3's UIDGID", 4, U32(0x2) + Byte(1) + U32(0) + U32(0)},
      {"v5 with the allocation size", 5, U32(0x400) + Byte(1) + U64(1)},
      {"v3 with sub-second times", 3, U32(0x8 | 0x100) + U32(1) + U32(2)},
      {"v3 with a creation time", 3, U32(0x10) + U64(1)},
      {"v4 with attribute bits", 4, U32(0x200) + Byte(1) + U32(1)},
      {"v6 with an undefined bit", 6, U32(0x10000) + Byte(1)},
      {"no flags word", 6, U32(0).substr(0, 3)},
      {"v4 without its type byte", 4, U32(0)},
      {"size cut short", 3, U32(0x1) + U64(1).substr(0, 7)},
      {"nanoseconds missing", 6, U32(0x8 | 0x100) + Byte(1) + U64(1)},
      {"owner string longer than the data", 6, U32(0x80) + Byte(1) + U32(100) + "abc"},
      {"extended pair missing its value", 3, U32(0x80000000) + U32(1) + Str("name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSH::SftpAttributes a;
    a.size = 12345;
    EXPECT_FALSE(Read(c.bytes, c.version, &a));
    EXPECT_EQ(a.size, 12345u);
    EXPECT_EQ(a.valid, 0u);
  }
}

TEST(SftpAttributesTest, NameLists) {
  // Version 3 entries carry a long name, read and dropped.
  std::string v3 = U32(2) + Str(".") + Str("drwxr-xr-x .") + U32(0x4) + U32(040755) + Str("a.bin") +
                   Str("-rw-r--r-- a.bin") + U32(0x1) + U64(9);
  std::string v6 = U32(1) + Str("b") + U32(0x1) + Byte(1) + U64(3);
  struct Case {
    const char* name;
    std::uint32_t version;
    std::string bytes;
    bool ok;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"version 3", 3, v3, true, {".", "a.bin"}},
      {"version 6", 6, v6, true, {"b"}},
      {"count 0", 6, U32(0), false, {}},
      {"second entry cut short", 3, v3.substr(0, v3.size() - 2), false, {"."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SSH::SftpNameEntry> entries;
    const auto* at = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(SSH::ReadNameList(&entries, &at, at + c.bytes.size(), c.version), c.ok);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
