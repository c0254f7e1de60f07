// The registry's storage: one tree of keys kept in a text file under the
// system root, shared by every process of the simulated machine.
//
// The tree is stored as a REGEDIT-style text file ("registry.reg"), so a test
// or a person can seed it and read it:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor\Product]
//   "InstallDir"="C:\\Program Files (x86)\\Product"
//   "Version"=dword:00000003
//   "Blob"=hex:01,02,03
//
// Every change runs under a lock held across processes (flock on
// "registry.lock"), reads the file afresh when another process changed it,
// and writes the whole tree to a temporary file that is then renamed over
// the old one: a reader always sees one complete version, and a process
// killed mid-write leaves the previous version in place.
//
// A key may carry a security descriptor (its self-relative bytes, opaque to
// the store; registry.cpp reads them), stored as a ";security=hex:..." line
// in its section, which REGEDIT-style readers take as a comment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

struct RegValueRecord {
  std::u16string name;  // case kept; compared without case
  DWORD type = 0;
  std::vector<std::uint8_t> data;  // the bytes exactly as written
};

class RegNode {
 public:
  explicit RegNode(std::u16string name) : name_(std::move(name)) {}
  RegNode(const RegNode& other);
  RegNode& operator=(const RegNode&) = delete;

  const std::u16string& name() const { return name_; }

  // Subkeys in the order Windows enumerates them: by upper-cased name.
  const std::vector<std::unique_ptr<RegNode>>& children() const { return children_; }
  RegNode* FindChild(std::u16string_view name) const;
  // The existing child of that name, or a new empty one.
  RegNode* AddChild(std::u16string_view name, bool* created = nullptr);
  bool RemoveChild(std::u16string_view name);

  // Values in the order they were first set.
  const std::vector<RegValueRecord>& values() const { return values_; }
  const RegValueRecord* FindValue(std::u16string_view name) const;
  // Sets a value; an existing value keeps its position and its name's case.
  void SetValue(std::u16string_view name, DWORD type, std::vector<std::uint8_t> data);
  bool RemoveValue(std::u16string_view name);

  const std::vector<std::uint8_t>& security() const { return security_; }
  void set_security(std::vector<std::uint8_t> descriptor) { security_ = std::move(descriptor); }

 private:
  std::u16string name_;
  std::vector<std::unique_ptr<RegNode>> children_;
  std::vector<RegValueRecord> values_;
  std::vector<std::uint8_t> security_;
};

// The names of the stored hives, the children of the tree's top node.
inline constexpr std::u16string_view kHiveLocalMachine = u"HKEY_LOCAL_MACHINE";
inline constexpr std::u16string_view kHiveUsers = u"HKEY_USERS";
inline constexpr std::u16string_view kHiveCurrentUser = u"HKEY_CURRENT_USER";

// The tree of a registry that has never been written: the hives and the keys
// every Windows installation has (the 32-bit branches among them).
std::unique_ptr<RegNode> NewRegistryTree();

// The text form. ParseRegistryText returns null for a text it cannot read
// whole: no header, a malformed line, a section outside the stored hives,
// data before the first section, a NUL or bytes that are not UTF-8; it then
// sets *damaged_line to the number (from 1) of the line at fault. The keys of
// NewRegistryTree are added to whatever the text holds.
std::string FormatRegistryText(const RegNode& top);
std::unique_ptr<RegNode> ParseRegistryText(std::string_view text, std::size_t* damaged_line = nullptr);

// The node at a path of key names (hive first), or null.
RegNode* FindRegNode(const RegNode& top, const std::vector<std::u16string>& path);

class RegistryStore {
 public:
  // Runs `read` on the current tree. Returns its result, or ERROR_BADDB when
  // the stored file is damaged, or the host error of reading it.
  static DWORD Read(const std::function<DWORD(const RegNode& top)>& read);
  // Runs `update` on the current tree under the cross-process lock; when it
  // returns 0 and sets *changed, the tree is written back before the lock is
  // released. A failed write leaves the stored registry as it was.
  static DWORD Update(const std::function<DWORD(RegNode& top, bool* changed)>& update);

  // Host paths of the stored file and its lock, under the current root.
  static std::string FilePath();
  static std::string LockPath();

  // Called between the two halves of writing the temporary file, so a test
  // can stop or kill a process in the middle of a write. Empty to remove.
  static void SetMidWriteHookForTesting(std::function<void()> hook);
};

}  // namespace platform
