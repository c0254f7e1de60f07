// The Directory row: DefaultDir parsing and composing, the tree operations
// and the composed paths.
#include "msi/tables/internal/generated_key.h"
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_directory.h"

#include <algorithm>
#include <set>

#include "foundation/unicode_layer.h"
#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_package.h"

namespace Msi {

namespace {

constexpr char16_t kRootKey[] = u"TARGETDIR";
constexpr char16_t kSourceDir[] = u"SourceDir";
constexpr char16_t kHere[] = u".";

// The long form of one part: what follows the first "|", else the part.
void TakeLongName(const std::u16string& part, std::u16string& name) {
  if (part.empty()) return;
  std::size_t bar = part.find(u'|');
  name = bar == std::u16string::npos ? part : part.substr(bar + 1);
}

std::u16string ComposeName(const std::u16string& name) {
  if (name.empty() || name == kSourceDir || name == kHere) return name;
  return ToUpper(ShortFileName(name)) + u"|" + name;
}

// The system's short form of a path, in 260 characters; empty when the
// system gives none or it does not fit.
std::u16string ShortPath(const std::u16string& path) {
  WCHAR buffer[MAX_PATH] = {};
  DWORD length = Windows::GetLayer()->GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(buffer, length);
}

}  // namespace

const std::vector<std::u16string>& StandardFolderIds() {
  static const std::vector<std::u16string> ids = {u"PersonalFolder", u"DesktopFolder", u"ProgramMenuFolder",
                                                  u"StartMenuFolder", u"ProgramFilesFolder"};
  return ids;
}

MsiDirectory::MsiDirectory(MsiPackage* package) : MsiDirectory(package, std::u16string()) {}

MsiDirectory::MsiDirectory(MsiPackage* package, MsiRow& row) : TextRow(package) { ReadRow(row); }

template <>
std::unique_ptr<MsiDirectory> LoadRowObject<MsiDirectory>(MsiRow& row, MsiPackage* package) {
  return std::make_unique<MsiDirectory>(package, row);
}

MsiDirectory::MsiDirectory(MsiPackage* package, const std::u16string& key) : TextRow(package) {
  AssignText(kDirectory, KeyOrGenerated(key, 0x4D1A7C0300000101));
}

MsiDirectory::MsiDirectory(MsiPackage* package, const std::u16string& key, const std::u16string& name)
    : MsiDirectory(package, key) {
  source_name_ = name;
  target_name_ = name;
}

MsiDirectory::~MsiDirectory() {
  if (Package() == nullptr) return;
  // While the package ends its map is already out of the registry: the map
  // deletes the children itself, and no new map may be made now.
  IdentityMap<MsiDirectory>* map = Package()->FindIdentityMap<MsiDirectory>();
  if (map == nullptr) return;
  for (const std::u16string& key : children_) map->Remove(key);
}

MsiDirectory* MsiDirectory::AddChild(const std::u16string& name) {
  auto child = std::make_unique<MsiDirectory>(Package(), name);
  child->AssignText(kParent, Directory());
  MsiDirectory* raw = child.get();
  std::u16string key = raw->Directory();
  // A second object under a cached key could never be reached, saved or
  // owned by anyone: refuse it.
  if (!Package()->Attach(child)) throw Error(0x4D1A7C0300000102, kCodeChildCached);
  children_.push_back(key);
  raw->Register();
  return raw;
}

MsiDirectory* MsiDirectory::AddChild() { return AddChild(std::u16string()); }

void MsiDirectory::Remove() {
  if (!Text(kParent).empty()) {
    if (MsiDirectory* parent = Parent()) parent->RemoveChild(this);
    return;
  }
  // Deletes this object.
  Package()->Detach<MsiDirectory>(std::u16string(Directory()));
}

void MsiDirectory::RemoveChild(MsiDirectory* child) {
  std::u16string key = child->Directory();
  auto at = std::find(children_.begin(), children_.end(), key);
  if (at == children_.end()) throw Error(0x4D1A7C0300000103, kCodeNotAChild);
  children_.erase(at);
  Package()->Detach<MsiDirectory>(key);
}

void MsiDirectory::SetSourceName(const std::u16string& name) {
  source_name_ = name;
  Register();
}

std::u16string MsiDirectory::ShortSourcePath() { return ShortPath(SourcePath()); }

std::u16string MsiDirectory::ShortTargetPath() { return ShortPath(TargetPath()); }

MsiDirectory* MsiDirectory::FindChild(const std::u16string& name) {
  for (const std::u16string& key : children_) {
    if (key == name) return Package()->Lookup<MsiDirectory>(key);
  }
  return nullptr;
}

void MsiDirectory::ParseDefaultDir(const std::u16string& text, std::u16string& target, std::u16string& source) {
  std::size_t colon = text.find(u':');
  TakeLongName(text.substr(0, colon), target);
  if (colon != std::u16string::npos) TakeLongName(text.substr(colon + 1), source);
}

std::u16string MsiDirectory::ComposeDefaultDir(const std::u16string& target, const std::u16string& source) {
  std::u16string t = ComposeName(target);
  std::u16string s = ComposeName(source);
  if (t == s) return t;
  return t + (!t.empty() && !s.empty() ? u":" : u"") + s;
}

void MsiDirectory::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  // The names come from this row alone, also in an object that read
  // another row before.
  target_name_.clear();
  source_name_.clear();
  ParseDefaultDir(Text(kDefaultDir), target_name_, source_name_);
  // Without a source part the source tree uses the target name, as the
  // installer does.
  if (source_name_.empty()) source_name_ = target_name_;
}

void MsiDirectory::WriteRow(MsiRow& row) {
  AssignText(kDefaultDir, ComposeDefaultDir(target_name_, source_name_));
  TextRow::WriteRow(row);
}

void MsiDirectory::OnSaved(bool write_now) {
  // A copy: saving may load a child, never change this list, but the list
  // is this object's and the walk must not depend on that.
  std::vector<std::u16string> keys = children_;
  for (const std::u16string& key : keys) {
    if (MsiDirectory* child = Package()->Lookup<MsiDirectory>(key)) child->Save(write_now);
  }
}

std::u16string MsiDirectory::ComposePath(std::u16string MsiDirectory::*name) {
  // The chain from this directory up to TARGETDIR, or up to the first
  // directory whose parent is missing. A parent seen before in the chain
  // (a root that names itself, or a cycle) ends it like a missing one.
  std::vector<MsiDirectory*> chain;
  std::set<const MsiDirectory*> seen;
  std::u16string path;
  for (MsiDirectory* at = this; at != nullptr;) {
    if (at->Directory() == kRootKey) break;
    chain.push_back(at);
    seen.insert(at);
    MsiDirectory* parent = at->Text(kParent).empty() ? nullptr : at->Parent();
    if (parent == nullptr || seen.count(parent) != 0) {
      path = u"\\";
      break;
    }
    at = parent;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::u16string& part = (*it)->*name;
    if (part != kHere) path += u"\\" + part;
  }
  return path;
}

}  // namespace Msi
