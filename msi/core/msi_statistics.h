// Counts of live row objects per row class (number alive, size of one, bytes
// in total), and a process-wide table of those counters by type name that
// diagnostics can read.
//
//   class MsiProperty : public ..., public Msi::Statistics<MsiProperty> { ... };
//   Msi::Statistics<MsiProperty>::LiveCount();      // objects alive now
//   Msi::StatisticsRegistry::Find("class Msi::MsiProperty const *")->TotalSize();
//
// A class is added to the registry when its first object is made. The
// registry owns its per-class statistics objects, so a class's counts stay
// readable even when none of its objects is alive. The counters are not
// atomic and take no lock, since one thread at a time uses the MSI model.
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
