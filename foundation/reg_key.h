// The registry model: keys and values behind interfaces, their Windows
// implementations over Windows::Registry, and free functions by root and path.
//
// Key and value objects keep only a path; each call opens a handle and closes
// it before returning. Results are Common::Error values (empty: success).
// Where the caller asks for an end state rather than an action (delete this,
// does that exist), the free functions count "not there" as success.
//
//   std::unique_ptr<Common::RegKey> key;
//   Common::Error e = Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", key, 1);
//   if (!e) e = Common::WriteRegValue(*key, u"Version", Common::RegValue::Data(std::uint32_t{3}));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/error.h"
#include "foundation/registry.h"

namespace Common {

class WinRegKey;
class WinRegValue;

class RegValue {
 public:
  // The alternatives in this order; the index is the type index.
  using Data = std::variant<std::u16string, std::vector<std::u16string>, std::uint32_t, std::uint64_t,
                            std::vector<std::uint8_t>>;

  virtual ~RegValue() = default;
  virtual Error Read(Data& data, bool expand) = 0;
  virtual Error Write(const Data& data, bool expand) = 0;
  virtual Error GetName(std::u16string& name) = 0;
};

class RegKey {
 public:
  class Iterator {
   public:
    virtual ~Iterator() = default;
    virtual void Next() { ++index_; }
    virtual bool HasMore() = 0;

   protected:
    DWORD index_ = 0;
  };
  class ValueIterator : public virtual Iterator {
   public:
    virtual std::unique_ptr<RegValue> Current() = 0;
    virtual std::unique_ptr<WinRegValue> CurrentWin() = 0;
  };
  class KeyIterator : public virtual Iterator {
   public:
    virtual std::unique_ptr<RegKey> Current() = 0;
    virtual std::unique_ptr<WinRegKey> CurrentWin() = 0;
  };

  virtual ~RegKey() = default;
  virtual Error GetName(std::u16string& name) = 0;
  virtual Error GetValueIterator(std::unique_ptr<ValueIterator>& iterator) = 0;
  virtual Error GetSubKeyIterator(std::unique_ptr<KeyIterator>& iterator) = 0;
  // A value object for the name, without looking at the registry.
  virtual Error GetValue(const std::u16string& name, std::unique_ptr<RegValue>& value) = 0;
  // The value object when the value exists.
  virtual Error OpenValue(const std::u16string& name, std::unique_ptr<RegValue>& value) = 0;
  virtual Error DeleteValue(const std::u16string& name) = 0;
  virtual Error CreateSubKey(const std::u16string& name, std::unique_ptr<RegKey>& key) = 0;
  virtual Error OpenSubKey(const std::u16string& name, std::unique_ptr<RegKey>& key) = 0;
  // Deletes the subkey with its whole tree.
  virtual Error DeleteSubKey(const std::u16string& name) = 0;
  // ForceDeleteRegKey of the subkey, with `access` added to its opens and deletes.
  virtual Error ForceDeleteSubKey(const std::u16string& name, DWORD access) = 0;
};

class WinRegValue : public RegValue {
 public:
  WinRegValue(std::shared_ptr<Windows::Registry> registry, std::u16string key_path, std::u16string name)
      : registry_(std::move(registry)), key_path_(std::move(key_path)), name_(std::move(name)) {}
  Error Read(Data& data, bool expand) override;
  Error Write(const Data& data, bool expand) override;
  Error GetName(std::u16string& name) override;

 private:
  std::shared_ptr<Windows::Registry> registry_;
  std::u16string key_path_;
  std::u16string name_;
};

class WinRegKey : public RegKey {
 public:
  class ValueIterator : public RegKey::ValueIterator {
   public:
    ValueIterator(std::shared_ptr<Windows::Registry> registry, std::u16string path);
    ~ValueIterator() override;
    bool HasMore() override;
    std::unique_ptr<RegValue> Current() override;
    std::unique_ptr<WinRegValue> CurrentWin() override;

   private:
    HKEY key_ = nullptr;
    std::shared_ptr<Windows::Registry> registry_;
    std::u16string path_;
  };
  class KeyIterator : public RegKey::KeyIterator {
   public:
    KeyIterator(std::shared_ptr<Windows::Registry> registry, std::u16string path, bool read_only, DWORD view_bits)
        : registry_(std::move(registry)), path_(std::move(path)), read_only_(read_only), view_bits_(view_bits) {}
    bool HasMore() override;
    std::unique_ptr<RegKey> Current() override;
    std::unique_ptr<WinRegKey> CurrentWin() override;

   private:
    std::shared_ptr<Windows::Registry> registry_;
    std::u16string path_;
    bool read_only_;
    DWORD view_bits_;
  };

  WinRegKey(std::shared_ptr<Windows::Registry> registry, std::u16string path, bool read_only, DWORD view_bits)
      : registry_(std::move(registry)), path_(std::move(path)), read_only_(read_only), view_bits_(view_bits) {}

  Error GetName(std::u16string& name) override;
  Error GetValueIterator(std::unique_ptr<RegKey::ValueIterator>& iterator) override;
  Error GetSubKeyIterator(std::unique_ptr<RegKey::KeyIterator>& iterator) override;
  Error GetValue(const std::u16string& name, std::unique_ptr<RegValue>& value) override;
  Error OpenValue(const std::u16string& name, std::unique_ptr<RegValue>& value) override;
  Error DeleteValue(const std::u16string& name) override;
  Error CreateSubKey(const std::u16string& name, std::unique_ptr<RegKey>& key) override;
  Error OpenSubKey(const std::u16string& name, std::unique_ptr<RegKey>& key) override;
  Error DeleteSubKey(const std::u16string& name) override;
  Error ForceDeleteSubKey(const std::u16string& name, DWORD access) override;

  const std::u16string& path() const { return path_; }
  bool read_only() const { return read_only_; }

  // Opens (or, with `create`, creates) `name` below `parent` as the model's
  // open and create operations do.
  static Error Open(const std::shared_ptr<Windows::Registry>& registry, const std::u16string& parent,
                    const std::u16string& name, bool read_only, bool create, DWORD view_bits,
                    std::unique_ptr<WinRegKey>& key);

 private:
  std::shared_ptr<Windows::Registry> registry_;
  std::u16string path_;
  bool read_only_;
  DWORD view_bits_;
};

// The access bits a view selector adds: 1 none, 2 KEY_WOW64_64KEY, 3
// KEY_WOW64_32KEY, others KEY_WOW64_64KEY; none at all before Windows XP.
DWORD RegistryViewBits(int view);
// Reads the Windows version again (the start-up list and tests call it).
void InitRegistryViewFlags();

Error OpenRegKey(std::unique_ptr<RegKey>& key, HKEY root, const char16_t* path, bool read_only, int view);
Error OpenRegRootKey(std::unique_ptr<RegKey>& key, HKEY root, bool read_only, int view);
Error OpenRegKeyByPath(HKEY root, const std::u16string& path, std::unique_ptr<RegKey>& key, bool read_only,
                       int view);
Error CreateRegKeyByPath(HKEY root, const std::u16string& path, std::unique_ptr<RegKey>& key, int view);
Error DeleteRegKeyByPath(HKEY root, const std::u16string& path, int view);
Error DeleteRegValue(RegKey& key, const std::u16string& name);
Error DeleteRegValueByPath(HKEY root, const std::u16string& path, const std::u16string& name, int view);
Error RegValueExists(HKEY root, const std::u16string& path, const std::u16string& name, bool& exists, int view);
Error ReadRegValue(RegKey& key, const std::u16string& name, RegValue::Data& data);
Error ReadRegValueByPath(HKEY root, const std::u16string& path, const std::u16string& name, RegValue::Data& data,
                         int view);
Error WriteRegValue(RegKey& key, const std::u16string& name, const RegValue::Data& data);
Error WriteRegValueByPath(HKEY root, const std::u16string& path, const std::u16string& name,
                          const RegValue::Data& data, int view);
void MultiStringFromList(const std::vector<std::u16string>& list, std::u16string& text);
void ListFromMultiString(const std::u16string& text, std::vector<std::u16string>& list);

// RegDeleteKeyExW with the view bits when advapi32 exports it, else RegDeleteKeyW.
LONG RegDeleteKeyView(HKEY root, const char16_t* path, DWORD view_bits);
// Deletes a key tree that refuses plain deletion by taking ownership and
// granting the current user full access; 0 or a Win32 error. Privileges it
// enables are put back as they were; a key that still cannot go gets its
// earlier owner and DACL back.
LONG ForceDeleteRegKey(HKEY root, const char16_t* path, DWORD access);

}  // namespace Common
