// Metaclasses: the process-wide list, the metaclass lock and the common queries.
#include "runtime/meta_class.h"

#include "foundation/recursive_lock.h"

namespace Processor {
namespace {

// Never destroyed: metaclasses may still be asked for after static
// destruction began.
Common::RecursiveLock& MetaClassLock() {
  // A local static is built on the first call, so the lock is ready even for a metaclass asked for
  // during static initialisation.
  static auto* lock = new Common::RecursiveLock;
  return *lock;
}

MetaClass* g_first = nullptr;  // guarded by the metaclass lock

}  // namespace

void LockMetaClasses() { MetaClassLock().Lock(); }
void UnlockMetaClasses() { MetaClassLock().Unlock(); }

// The lock covers just the read of the head. A metaclass's link is set in its constructor and does
// not change afterwards.
MetaClass* FirstMetaClass() {
  LockMetaClasses();
  MetaClass* first = g_first;
  UnlockMetaClasses();
  return first;
}

void DeleteMetaClasses() {
  LockMetaClasses();
  MetaClass* meta = g_first;
  g_first = nullptr;
  while (meta != nullptr) {
    // Read before the delete, because the link lies in the object being freed.
    MetaClass* next = meta->next();
    delete meta;
    meta = next;
  }
  UnlockMetaClasses();
}

MetaClass::MetaClass() : next_(g_first) { g_first = this; }

MetaClass::~MetaClass() = default;

const char16_t* MetaClass::GetName() const { return u""; }

InterfaceRef MetaClass::Query(std::uint32_t id, Interface* object) {
  if (object == nullptr) return {};
  if (id == GetId()) {
    AddRef(object);
    return {object, this};
  }
  return object->Query(id);
}

InterfaceRef MetaClass::QueryExact(std::uint32_t id, Interface* object) {
  // A wrong id is refused without asking the object, even if the object implements that interface.
  if (id != GetId()) return {};
  if (object != nullptr) AddRef(object);
  return {object, this};
}

RefObject* MetaClass::ToObject(Interface* object) { return object; }
RefObject* MetaClass::ToObjectConst(Interface* object) { return object; }

void MetaClass::AddRef(Interface* object) { static_cast<RefObject*>(object)->AddRef(); }

// The qualified name reaches the free function. Unqualified, the call would find this member and
// recurse without end.
bool MetaClass::TryAddRef(Interface* object) { return Processor::TryAddRef(object); }

void MetaClass::Release(Interface* object) { static_cast<RefObject*>(object)->DropRef(); }

}  // namespace Processor
