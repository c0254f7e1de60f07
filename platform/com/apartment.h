// Apartments: where COM objects live and on which thread their methods run.
//
// CoInitializeEx with COINIT_APARTMENTTHREADED makes the calling thread a
// single-threaded apartment (STA) of its own; COINIT_MULTITHREADED joins the
// process's one multithreaded apartment (MTA). A call into an object of an
// STA from another apartment is posted to a hidden window of the STA's
// thread and runs when that thread retrieves its messages; a call into the
// MTA from an STA runs on an MTA worker thread. The caller waits: an STA
// caller keeps retrieving and dispatching its own messages meanwhile, so
// calls into its apartment still run.
//
// Classes are created in the apartment their ThreadingModel asks for
// (Apartment or none: an STA, the caller's or a host STA of the process;
// Free: the MTA; Both and Neutral: the caller's), and callers elsewhere get a
// proxy built from the interface's registered type information.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

namespace platform::com {

class Apartment;

// The calling thread's apartment; null before CoInitializeEx.
std::shared_ptr<Apartment> CurrentApartment();
std::shared_ptr<Apartment> MultithreadedApartment();
// An STA thread of the process that hosts Apartment-model objects made from
// the MTA; started on first use.
std::shared_ptr<Apartment> HostApartment();
bool IsSingleThreaded(const Apartment& apartment);

// Runs `work` in the apartment: at once when it is the caller's, otherwise
// on its thread while the caller waits. RPC_E_DISCONNECTED when the
// apartment has ended.
HRESULT RunInApartment(const std::shared_ptr<Apartment>& apartment, const std::function<void()>& work);

// Runs `work`, which leaves the process (a call to another process), so
// that a caller in an STA goes on dispatching the calls made into its
// apartment meanwhile: on a thread of its own while the caller retrieves its
// messages. A caller elsewhere runs it itself.
void RunOutsideApartment(const std::function<void()>& work);

// The apartment a class of that ThreadingModel is made in, for a caller in
// `current`.
std::shared_ptr<Apartment> ApartmentForModel(const std::shared_ptr<Apartment>& current, const std::u16string& model);

// An interface pointer usable in the caller's apartment for `object`, which
// lives in `home`: the pointer itself when `home` is the caller's apartment
// or the object aggregates the free-threaded marshaler or stands for an
// object of another process, else a proxy whose calls run in `home`. `object` keeps its reference (one is added).
HRESULT InterfaceForCaller(const std::shared_ptr<Apartment>& home, IUnknown* object, REFIID iid, void** out);

// Entered and left by CoInitializeEx and CoUninitialize.
void EnterApartment(bool single_threaded);
void LeaveApartment();

}  // namespace platform::com
