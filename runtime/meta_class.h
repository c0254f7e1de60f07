// Interfaces of the Processor framework and their metaclasses: run-time
// descriptors with fixed 32-bit ids through which any object is asked for an
// interface.
//
// An interface derives from `Processor::Interface` (which derives virtually
// from `Processor::RefObject`), names its id and base interfaces, and answers
// GetMetaClass with its own metaclass; an object answers Query for the ids of
// the interfaces it implements (QueryInterfaces does the work):
//
//   class Serializer : public Processor::Interface {
//    public:
//     static constexpr std::uint32_t kInterfaceId = Processor::kSerializerInterfaceId;
//     using BaseInterfaces = Processor::InterfaceList<>;
//     Processor::MetaClass* GetMetaClass() override {
//       return Processor::InterfaceMetaClass<Serializer>::Instance();
//     }
//   };
//   InterfaceRef Query(std::uint32_t id) override {
//     return Processor::QueryInterfaces<Serializer>(this, id);
//   }
//
// A query that finds the interface raises the object's count once; the
// caller drops it through the answer's metaclass (MetaClass::Release).
// Metaclasses live from first use to runtime shutdown, which deletes them.
#pragma once

#include <cstdint>

#include "runtime/ref_object.h"

namespace Processor {

inline constexpr std::uint32_t kBinderInterfaceId = 0x0CC058EE;
inline constexpr std::uint32_t kConnectionInterfaceId = 0x2CC0D8EE;
inline constexpr std::uint32_t kRawDataHandlerInterfaceId = 0x146858EE;
inline constexpr std::uint32_t kSerializerInterfaceId = 0x1D03C610;
inline constexpr std::uint32_t kListenerInterfaceId = 0x2D15BA10;

class MetaClass;
class Interface;

// An object seen as one interface, with that interface's metaclass; both
// null for the empty answer.
struct InterfaceRef {
  Interface* object = nullptr;
  MetaClass* meta_class = nullptr;
  explicit operator bool() const noexcept { return object != nullptr; }
};

class Interface : public virtual RefObject {
 public:
  // The interfaces this one derives from (none here).
  template <class... Bases>
  struct List {};
  virtual InterfaceRef Query(std::uint32_t id) = 0;
  virtual MetaClass* GetMetaClass() = 0;
};

template <class... Bases>
using InterfaceList = Interface::List<Bases...>;

class MetaClass {
 public:
  // Called with each base interface of an object until it answers true.
  class BaseVisitor {
   public:
    virtual bool Visit(Interface* object, MetaClass* meta_class) = 0;

   protected:
    ~BaseVisitor() = default;
  };

  MetaClass(const MetaClass&) = delete;
  MetaClass& operator=(const MetaClass&) = delete;
  virtual ~MetaClass();

  virtual std::uint32_t GetId() const = 0;
  // An empty string.
  virtual const char16_t* GetName() const;
  // Null object: the empty answer. This metaclass's id: the object with a
  // count raised. Another id: the object's own Query answers.
  virtual InterfaceRef Query(std::uint32_t id, Interface* object);
  // As Query, but only for this metaclass's id.
  virtual InterfaceRef QueryExact(std::uint32_t id, Interface* object);
  // The object's RefObject part, or null (both slots).
  virtual RefObject* ToObject(Interface* object);
  virtual RefObject* ToObjectConst(Interface* object);
  // True when the visitor answered true for one of the base interfaces.
  virtual bool VisitBases(Interface* object, BaseVisitor& visitor) = 0;
  virtual void AddRef(Interface* object);
  virtual bool TryAddRef(Interface* object);
  // Drops one count; the last one releases the object.
  virtual void Release(Interface* object);

  // The next metaclass of the process-wide list (head: FirstMetaClass).
  MetaClass* next() const noexcept { return next_; }

 protected:
  // Pushes this metaclass onto the front of the global list. The caller
  // must hold the metaclass lock.
  MetaClass();

 private:
  MetaClass* next_;
};

// Serialises the creation of metaclasses and guards the list.
void LockMetaClasses();
void UnlockMetaClasses();
// The head of the list, or null.
MetaClass* FirstMetaClass();
// Deletes every metaclass, first to last; part of runtime shutdown.
void DeleteMetaClasses();

template <class I>
class InterfaceMetaClass final : public MetaClass {
 public:
  // The interface's one metaclass, made on first use.
  static InterfaceMetaClass* Instance() {
    InterfaceMetaClass* meta = instance_.load(std::memory_order_acquire);
    if (meta != nullptr) return meta;
    LockMetaClasses();
    meta = instance_.load(std::memory_order_acquire);
    if (meta == nullptr) {
      try {
        meta = new InterfaceMetaClass;
      } catch (...) {
        UnlockMetaClasses();
        throw;
      }
      instance_.store(meta, std::memory_order_release);
    }
    UnlockMetaClasses();
    return meta;
  }

  // A deleted metaclass is made again on next use rather than handed out.
  ~InterfaceMetaClass() override { instance_.store(nullptr, std::memory_order_release); }

  std::uint32_t GetId() const override { return I::kInterfaceId; }
  bool VisitBases(Interface* object, BaseVisitor& visitor) override {
    if (object == nullptr) return false;
    return Visit(static_cast<I*>(object), visitor, typename I::BaseInterfaces{});
  }

 private:
  InterfaceMetaClass() = default;

  template <class... Bases>
  static bool Visit([[maybe_unused]] I* object, [[maybe_unused]] BaseVisitor& visitor, InterfaceList<Bases...>) {
    return (visitor.Visit(static_cast<Interface*>(static_cast<Bases*>(object)),
                          InterfaceMetaClass<Bases>::Instance()) ||
            ...);
  }

  static inline std::atomic<InterfaceMetaClass*> instance_{nullptr};
};

namespace meta_class_internal {

// The interface among I and its bases (depth first) with this id.
template <class I, class Self>
InterfaceRef Find(Self* self, std::uint32_t id);

template <class Self, class... Bases>
InterfaceRef FindAmong([[maybe_unused]] Self* self, [[maybe_unused]] std::uint32_t id, InterfaceList<Bases...>) {
  InterfaceRef answer;
  [[maybe_unused]] bool found = ((answer = Find<Bases>(self, id), static_cast<bool>(answer)) || ...);
  return answer;
}

template <class I, class Self>
InterfaceRef Find(Self* self, std::uint32_t id) {
  if (id == I::kInterfaceId) {
    I* seen = self;
    static_cast<RefObject*>(seen)->AddRef();
    return {static_cast<Interface*>(seen), InterfaceMetaClass<I>::Instance()};
  }
  return FindAmong(self, id, typename I::BaseInterfaces{});
}

}  // namespace meta_class_internal

// The answer of an object implementing the interfaces Is (and their bases)
// to Query(id).
template <class... Is, class Self>
InterfaceRef QueryInterfaces(Self* self, std::uint32_t id) {
  InterfaceRef answer;
  [[maybe_unused]] bool found = ((answer = meta_class_internal::Find<Is>(self, id), static_cast<bool>(answer)) || ...);
  return answer;
}

}  // namespace Processor
