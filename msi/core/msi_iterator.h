// The iterator interface of the MSI model, over row objects of a package's or
// a row's key list, or over the observers of a notifier list.
//
//   std::unique_ptr<Msi::IMsiIterator<IMsiFeature>> it = package->Features();
//   for (; it->IsValid(); it->Next()) use(it->Current());
//
// Iterators are handed out positioned on their first element, so IsValid can
// be asked at once; whoever receives one owns it.
#pragma once

namespace Msi {

template <class I>
class IMsiIterator {
 public:
  virtual ~IMsiIterator() = default;
  // Moves to the first element; whether there is one.
  virtual bool First() = 0;
  // Moves on while valid; past the last element the iterator is not valid.
  virtual void Next() = 0;
  virtual bool IsValid() = 0;
  // Null whenever IsValid() is false.
  virtual I* Current() = 0;
};

}  // namespace Msi
