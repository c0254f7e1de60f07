// Observers of newly attached row objects and the per-package list that
// holds them. The list owns its observers and is itself an iterator over
// them.
//
//   list.Add(std::make_unique<Msi::MsiNotify<MsiFile, MsiPackage>>(package, &MsiPackage::OnFileAttached));
//   for (bool more = list.First(); more; list.Next(), more = list.IsValid()) list.Current()->Notify(file);
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "msi/core/msi_iterator.h"

namespace Msi {

template <class T>
class MsiNotifyBase {
 public:
  virtual ~MsiNotifyBase() = default;
  virtual void Notify(T* object) = 0;
  // Whether `owner` is the object this observer was registered for.
  virtual bool IsFor(const void* owner) const = 0;
};

// Calls a member operation of its owner with each newly attached object.
template <class T, class Owner>
class MsiNotify : public MsiNotifyBase<T> {
 public:
  using Action = void (Owner::*)(T*);
  MsiNotify(Owner* owner, Action action) : owner_(owner), action_(action) {}
  void Notify(T* object) override { (owner_->*action_)(object); }
  bool IsFor(const void* owner) const override { return owner == owner_; }

 private:
  Owner* owner_;
  Action action_;
};

template <class T>
class MsiNotifierList : public IMsiIterator<MsiNotifyBase<T>> {
 public:
  MsiNotifierList() = default;
  MsiNotifierList(const MsiNotifierList&) = delete;
  MsiNotifierList& operator=(const MsiNotifierList&) = delete;

  // Appends at the end.
  void Add(std::unique_ptr<MsiNotifyBase<T>> observer) { observers_.push_back(std::move(observer)); }
  std::size_t Size() const { return observers_.size(); }

  bool First() override {
    position_ = 0;
    valid_ = !observers_.empty();
    return valid_;
  }
  void Next() override {
    if (!valid_) return;
    if (++position_ >= observers_.size()) valid_ = false;
  }
  bool IsValid() override { return valid_; }
  MsiNotifyBase<T>* Current() override { return valid_ ? observers_[position_].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<MsiNotifyBase<T>>> observers_;
  std::size_t position_ = 0;
  bool valid_ = false;
};

}  // namespace Msi
