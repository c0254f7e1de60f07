// The committable wrapper, the exception-safe wrappers and RunOperation.
#include "installer/engine/operation.h"

#include <exception>
#include <utility>

#include "foundation/message_catalogue.h"
#include "installer/engine/engine_error.h"

namespace NorvaleInstaller {

namespace {

// Each tag tells which catch branch of ErrorFromCurrentException made the error; the
// standard-exception tag serves both with and without a text.
constexpr Common::LineTag kTagEmptyError = 0x6E5A41C400000001;
constexpr Common::LineTag kTagStandardException = 0x6E5A41C400000002;
constexpr Common::LineTag kTagForeignException = 0x6E5A41C400000003;

Common::Error UnexpectedError(Common::LineTag tag) {
  return Common::Error(tag, kErrorUnexpected, Common::CatalogueText(Common::TextId::ErrorHasOccurred));
}

}  // namespace

// The stub in place of an empty pointer lets Run and GetRollback call through operation_ without a
// null check.
CommittableOperation::CommittableOperation(OperationPtr operation)
    : operation_(operation ? std::move(operation) : std::make_shared<Detail::SafeOperation::Stub>()) {}

// The release store pairs with the acquire loads below, so a thread that sees true also sees what
// was written before Commit. Nothing sets the flag back.
void CommittableOperation::Commit() { committed_.store(true, std::memory_order_release); }

void CommittableOperation::Run(const StopedStatePtr& stopped) {
  // An uncommitted run returns normally, so the caller cannot tell it from a run that did its
  // work.
  if (committed_.load(std::memory_order_acquire)) operation_->Run(stopped);
}

OperationPtr CommittableOperation::GetRollback() {
  if (!committed_.load(std::memory_order_acquire)) return nullptr;
  return operation_->GetRollback();
}

namespace Detail {

Common::Error ErrorFromCurrentException() {
  try {
    // Rethrows the exception in flight so that the catch clauses can sort it by type. With none
    // being handled, this statement ends in std::terminate.
    throw;
  } catch (const Common::Error& caught) {
    if (caught && caught.GetCode() != 0) return caught;
    // An error that has a record but code 0 becomes the cause of the new one; an empty error is
    // replaced without a cause.
    Common::Error error(kTagEmptyError, kErrorInstallationFailed,
                        Common::CatalogueText(Common::TextId::InstallationHasFailed));
    if (caught) error.SetCause(caught);
    return error;
  } catch (const std::exception& caught) {
    const char* text = caught.what();
    if (text == nullptr || *text == '\0') return UnexpectedError(kTagStandardException);
    // The narrow text is kept as it is and widened unit by unit when read.
    return Common::Error(kTagStandardException, kErrorUnexpected, text);
  } catch (...) {
    return UnexpectedError(kTagForeignException);
  }
}

void SafeOperation::Stub::Run(const StopedStatePtr&) {}

OperationPtr SafeOperation::Stub::GetRollback() { return nullptr; }

SafeOperation::SafeOperation(OperationPtr operation)
    : operation_(operation ? std::move(operation) : std::make_shared<Stub>()) {}

SafeOperation::~SafeOperation() {
  try {
    operation_.reset();
  } catch (...) {
  }
}

void SafeOperation::Run(const StopedStatePtr& stopped) {
  try {
    operation_->Run(stopped);
  } catch (...) {
    // The conversion has to happen inside this catch block, while the exception is still the
    // current one.
    throw ErrorFromCurrentException();
  }
}

OperationPtr SafeOperation::GetRollback() {
  try {
    return operation_->GetRollback();
  } catch (...) {
    // To the caller, a throwing GetRollback looks the same as an operation that has no undo step.
    return nullptr;
  }
}

void SafeListener::Stub::OnCompleted() {}

void SafeListener::Stub::OnError(const Common::Error&) {}

SafeListener::SafeListener(OperationEventsListenerPtr listener)
    : listener_(listener ? std::move(listener) : std::make_shared<Stub>()) {}

SafeListener::~SafeListener() {
  try {
    listener_.reset();
  } catch (...) {
  }
}

void SafeListener::OnCompleted() {
  try {
    listener_->OnCompleted();
  } catch (...) {
  }
}

void SafeListener::OnError(const Common::Error& error) {
  try {
    listener_->OnError(error);
  } catch (...) {
  }
}

Common::Error RunOperation(const OperationPtr& operation, const StopedStatePtr& stopped,
                           const OperationEventsListenerPtr& listener) {
  Common::Error result;
  if (operation) {
    try {
      operation->Run(stopped);
    } catch (...) {
      result = ErrorFromCurrentException();
    }
  }
  // The listener comes in unwrapped, so the call needs its own try block; whatever it throws
  // leaves result unchanged. OnCompleted is not sent from here.
  if (result && result.GetCode() != 0 && listener) {
    try {
      listener->OnError(result);
    } catch (...) {
    }
  }
  return result;
}

}  // namespace Detail
}  // namespace NorvaleInstaller
