// Installed product information over the installer's product functions.
#include "msi/core/msi_product.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "foundation/error.h"
#include "platform/msi/msi.h"
#include "platform/win32/kernel/error_codes.h"

namespace Msi {

namespace {

// Answers queries about one installed product by handing its stored code to the installer's API on
// each call. GetInfo turns an index into a property name through this table, then reads the text
// in two calls, one for the length and one for the data; a failing result leaves as a
// Common::Error. The two state queries translate the installer's answer in a switch and fall back
// to kUnknown. An entry's position is its public index, so reordering the table changes what
// callers read.
constexpr const char16_t* kPropertyNames[] = {
    u"HelpLink",     u"HelpTelephone", u"InstallDate",  u"InstalledProductName", u"InstallLocation",
    u"InstallSource", u"LocalPackage", u"Publisher",    u"URLInfoAbout",         u"URLUpdateInfo",
    u"VersionMinor", u"VersionMajor",  u"VersionString", u"ProductID",           u"RegCompany",
    u"RegOwner",     u"AssignmentType"};

// The installer's result as an error of its own: the system-code record and
// nothing above it, so callers see the code first.
[[noreturn]] void ThrowResult(UINT result) {
  Common::Error error;
  error.AddWin32Cause(static_cast<std::int32_t>(result));
  throw error;
}

}  // namespace

MsiProductImpl::MsiProductImpl(std::u16string product_code) : product_code_(std::move(product_code)) {}

std::u16string MsiProductImpl::ProductCode() const { return product_code_; }

std::u16string MsiProductImpl::PropertyName(std::int32_t index) {
  // A negative index wraps to a huge unsigned value (-1 becomes 4294967295), so one comparison
  // rejects both ends of the range.
  auto i = static_cast<std::uint32_t>(index);
  return i < std::size(kPropertyNames) ? kPropertyNames[i] : u"";
}

std::u16string MsiProductImpl::GetInfo(std::int32_t index) const {
  std::u16string name = PropertyName(index);
  DWORD length = 0;
  // With no buffer this call only measures the text, so ERROR_MORE_DATA counts as success here.
  UINT result = MsiGetProductInfoW(product_code_.c_str(), name.c_str(), nullptr, &length);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) ThrowResult(result);
  // The room for the terminator must itself fit the installer's size.
  if (length == std::numeric_limits<DWORD>::max()) ThrowResult(ERROR_NOT_ENOUGH_MEMORY);
  // The reported length leaves out the terminator: "7.1.200" gives 7, so 8 characters are offered.
  DWORD size = length + 1;
  std::u16string buffer(size, u'\0');
  // A value that grew since the first call no longer fits and ends in the throw below; there is no
  // retry.
  result = MsiGetProductInfoW(product_code_.c_str(), name.c_str(), buffer.data(), &size);
  if (result != ERROR_SUCCESS) ThrowResult(result);
  return std::u16string(buffer.c_str());
}

InstallState MsiProductImpl::ComponentState(const std::u16string& component_code) const {
  switch (MsiGetComponentPathW(product_code_.c_str(), component_code.c_str(), nullptr, nullptr)) {
    // INSTALLSTATE_REMOVED has the same value as INSTALLSTATE_ADVERTISED, so an answer that is
    // kAdvertised for a feature is kRemoved for a component.
    case INSTALLSTATE_REMOVED:
      return InstallState::kRemoved;
    case INSTALLSTATE_ABSENT:
      return InstallState::kAbsent;
    case INSTALLSTATE_LOCAL:
      return InstallState::kLocal;
    case INSTALLSTATE_SOURCE:
      return InstallState::kSource;
    case INSTALLSTATE_DEFAULT:
      return InstallState::kDefault;
    default:
      return InstallState::kUnknown;
  }
}

InstallState MsiProductImpl::FeatureState(const std::u16string& feature) const {
  switch (MsiQueryFeatureStateW(product_code_.c_str(), feature.c_str())) {
    case INSTALLSTATE_ADVERTISED:
      return InstallState::kAdvertised;
    case INSTALLSTATE_ABSENT:
      return InstallState::kAbsent;
    case INSTALLSTATE_LOCAL:
      return InstallState::kLocal;
    case INSTALLSTATE_SOURCE:
      return InstallState::kSource;
    case INSTALLSTATE_INVALIDARG:
      return InstallState::kInvalidArgument;
    default:
      return InstallState::kUnknown;
  }
}

std::unique_ptr<IMsiProduct> CreateProduct(const std::u16string& product_code) {
  return std::make_unique<MsiProductImpl>(product_code);
}

}  // namespace Msi
