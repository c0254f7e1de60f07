// The seam between the Windows Installer functions and libmsi: owned GObject
// references, the one translation of libmsi results into Windows codes, and
// the buffer rules every string-returning function follows.
#pragma once

// The layer's Windows types come first: glib defines TRUE and FALSE as
// macros only where they are not defined yet.
#include "platform/win32/kernel/types.h"

#include <libmsi.h>

#include <string>
#include <string_view>

namespace platform::msi {

// An owned reference to a GObject (LibmsiDatabase, LibmsiQuery...).
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : p_(adopted) {}
  GRef(const GRef& other) : p_(other.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef& operator=(GRef other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// An owned GError, cleared on destruction.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&e_); }
  GError** out() { return &e_; }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }

 private:
  GError* e_ = nullptr;
};

// The Windows code of a libmsi failure. A libmsi result code maps to the code
// Windows gives the same condition; errors of other domains, and failures
// that left no error at all, are ERROR_FUNCTION_FAILED. The raw domain and
// code, the call and its object are written to the layer's log.
UINT ResultFromGError(const GError* error, std::string_view call, std::string_view object);

// Sends libmsi's own warnings to the layer's log instead of standard error.
void RouteLibmsiLogOnce();

// The buffer rules of the installer's string functions: with no buffer the
// call only reports the length (ERROR_SUCCESS); a buffer of *size characters
// (the terminating NUL included) too small for the text receives as much as
// fits, terminated, and the call returns ERROR_MORE_DATA; either way *size
// becomes the text's length without the NUL. A buffer without a size is
// ERROR_INVALID_PARAMETER.
UINT CopyOut(std::u16string_view text, LPWSTR buffer, DWORD* size);

// A NUL-terminated wide argument as a view; empty for null.
std::u16string_view WideArg(LPCWSTR text);

}  // namespace platform::msi
