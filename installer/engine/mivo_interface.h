// The interface templates the engine's interfaces derive through.
//
// Every engine interface derives virtually from its parent by way of
// `Mivo::Interface<Self, Parent>`, with `Mivo::InterfaceDummyBase` as the
// root. A class that implements several interfaces therefore has one root and
// one virtual destructor, and a shared pointer to any of its interfaces can
// release it.
//
//   class Operation : public Mivo::Interface<Operation, Mivo::InterfaceDummyBase> { ... };
//   class Observer : public Mivo::Interface<Observer, Listener> { ... };
//   class Both : public Mivo::MultiInterface<Both, Reader, Writer, Mivo::InterfaceDummyBase> {};
#pragma once

namespace Mivo {

class InterfaceDummyBase {
 public:
  virtual ~InterfaceDummyBase() = default;
};

// `Self` names the interface being declared; it keeps two interfaces over one
// parent distinct base classes.
template <typename Self, typename Base>
class Interface : public virtual Base {};

// The base of `Impl` when it implements both `First` and `Second`, which
// share the root `Root`.
template <typename Impl, typename First, typename Second, typename Root>
class MultiInterface : public virtual First, public virtual Second, public virtual Root {};

}  // namespace Mivo
