// The identity map of one row class in one package: at most one live object
// per primary-key text, owned by the map.
//
//   Msi::IdentityMap<MsiProperty> map;
//   std::unique_ptr<MsiProperty> p = ...;
//   MsiProperty* raw = p.get();
//   if (map.Add(p)) ...          // the map owns it now; p is empty
//   map.Find(u"ProductName");    // raw, or null
//   map.Remove(u"ProductName");  // deletes the object, keeps the key as an empty entry
//
// Keys compare case-sensitively, code unit by code unit. Remove leaves the
// key behind with a null object; Find treats such an entry as missing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Msi {

class IdentityMapBase {
 public:
  virtual ~IdentityMapBase() = default;
};

template <class T>
class IdentityMap : public IdentityMapBase {
 public:
  IdentityMap() = default;
  IdentityMap(const IdentityMap&) = delete;
  IdentityMap& operator=(const IdentityMap&) = delete;
  ~IdentityMap() override { Clear(); }

  // Stores the object under its key unless a live object holds that key
  // already; then nothing changes, the caller keeps its object and the
  // result is false.
  bool Add(std::unique_ptr<T>& object) {
    std::unique_ptr<T>& slot = entries_[object->Key()];
    if (slot != nullptr) return false;
    slot = std::move(object);
    return true;
  }

  T* Find(const std::u16string& key) const {
    auto hit = entries_.find(key);
    return hit == entries_.end() ? nullptr : hit->second.get();
  }

  // Deletes the key's object; false when there is none. The entry is
  // cleared before the object dies, so a destructor that looks the key up
  // finds nothing.
  bool Remove(const std::u16string& key) {
    auto hit = entries_.find(key);
    if (hit == entries_.end() || hit->second == nullptr) return false;
    std::unique_ptr<T> doomed = std::move(hit->second);
    doomed.reset();
    return true;
  }

  // Deletes every object, each entry cleared first, and empties the map.
  void Clear() {
    for (auto& entry : entries_) {
      std::unique_ptr<T> doomed = std::move(entry.second);
      doomed.reset();
    }
    entries_.clear();
  }

  // Calls f with each live object in key order.
  template <class F>
  void ForEachLive(F&& f) const {
    for (const auto& entry : entries_) {
      if (entry.second != nullptr) f(*entry.second);
    }
  }

  std::size_t LiveCount() const {
    std::size_t n = 0;
    for (const auto& entry : entries_) n += entry.second != nullptr ? 1 : 0;
    return n;
  }

 private:
  std::map<std::u16string, std::unique_ptr<T>> entries_;
};

}  // namespace Msi
