// Per-type statistics of row objects: how many objects of each row class are
// alive, how large one is and how many bytes they take together, and a
// process-wide registry of the classes by type name for diagnostics.
//
//   class MsiProperty : public ..., public Msi::Statistics<MsiProperty> { ... };
//   Msi::Statistics<MsiProperty>::LiveCount();      // objects alive now
//   Msi::StatisticsRegistry::Find("class Msi::MsiProperty const *")->TotalSize();
//
// A class enters the registry with its first object. The registry keeps a
// statistics object of its own per class, which answers that class's counts
// for as long as the registry exists, whether or not an object of it is
// alive. The counts are plain numbers without a lock: the MSI model is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Msi {

class StatisticsBase {
 public:
  virtual std::size_t ObjectSize() const = 0;
  virtual std::int32_t Count() const = 0;
  virtual std::size_t TotalSize() const = 0;
  virtual ~StatisticsBase();
  // The new count.
  virtual std::int32_t Increment() = 0;
  virtual std::int32_t Decrement() = 0;
};

class StatisticsRegistry {
 public:
  // The statistics of a class by its type name, or null before its first object.
  static const StatisticsBase* Find(const std::string& type_name);
  // The registered type names in byte order.
  static std::vector<std::string> Names();
  // Enters (or replaces) the entry of a name.
  static void Enter(const std::string& type_name, std::unique_ptr<StatisticsBase> statistics);
};

// The readable name of the pointer-to-const type of a class: the class
// keyword, the qualified name, "const" and "*" separated by blanks
// ("class Msi::MsiProperty const *").
std::string StatisticsTypeName(const std::type_info& type);

template <class T>
class Statistics : public StatisticsBase {
 public:
  Statistics() {
    Register();
    Increment();
  }
  Statistics(const Statistics&) : Statistics() {}
  Statistics& operator=(const Statistics&) { return *this; }
  ~Statistics() override { Decrement(); }

  std::size_t ObjectSize() const override { return sizeof(T); }
  std::int32_t Count() const override { return count_; }
  std::size_t TotalSize() const override { return static_cast<std::size_t>(Count()) * ObjectSize(); }
  std::int32_t Increment() override { return ++count_; }
  std::int32_t Decrement() override { return --count_; }

  void Register() {
    if (registered_) return;
    registered_ = true;
    StatisticsRegistry::Enter(StatisticsTypeName(typeid(T)), std::make_unique<ClassEntry>());
  }

  static std::int32_t LiveCount() { return count_; }

 private:
  // The registry's stand-in for the class: answers the class's counts.
  class ClassEntry : public StatisticsBase {
   public:
    std::size_t ObjectSize() const override { return sizeof(T); }
    std::int32_t Count() const override { return count_; }
    std::size_t TotalSize() const override { return static_cast<std::size_t>(Count()) * ObjectSize(); }
    std::int32_t Increment() override { return ++count_; }
    std::int32_t Decrement() override { return --count_; }
  };

  static inline std::int32_t count_ = 0;
  static inline bool registered_ = false;
};

}  // namespace Msi
