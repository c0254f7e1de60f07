// The AppId row: the COM application settings that classes point to through
// their AppId_ column. Read-only.
//
//   if (Msi::MsiAppId* app = com_class->AppId()) use(app->LocalService());
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiAppId : public IMsiObject {
 public:
  virtual const std::u16string& AppId() = 0;
  // Evaluated as a formatted text, a new text on every call.
  virtual std::u16string RemoteServerName() = 0;
  virtual const std::u16string& LocalService() = 0;
  virtual const std::u16string& ServiceParameters() = 0;
  virtual const std::u16string& DllSurrogate() = 0;
  // No number for a null column; Msi::Error 5 when it is not a number.
  virtual std::optional<std::int32_t> ActivateAtStorage() = 0;
  virtual std::optional<std::int32_t> RunAsInteractiveUser() = 0;
};

class MsiAppId;

template <>
struct RowTraits<MsiAppId> : RowTraitsBase<MsiAppId> {
  using Description = AppIdTableDescription;
  using Interface = IMsiAppId;
  static constexpr RowLayout kLayout{7, ColumnSet({0}), KeyPolicy::Column, ColumnSet({5, 6})};
};

class MsiAppId : public TextRow<MsiAppId> {
 public:
  // Reached through a class's AppId_ column; it has no component link of its own.
  enum Column {
    kAppId = 0,
    kRemoteServerName = 1,
    kLocalService = 2,
    kServiceParameters = 3,
    kDllSurrogate = 4,
    kActivateAtStorage = 5,
    kRunAsInteractiveUser = 6,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiAppId(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& AppId() override { return Text(kAppId); }
  std::u16string RemoteServerName() override { return Formatted(kRemoteServerName); }
  const std::u16string& LocalService() override { return Text(kLocalService); }
  const std::u16string& ServiceParameters() override { return Text(kServiceParameters); }
  const std::u16string& DllSurrogate() override { return Text(kDllSurrogate); }
  std::optional<std::int32_t> ActivateAtStorage() override { return OptionalInteger(kActivateAtStorage); }
  std::optional<std::int32_t> RunAsInteractiveUser() override { return OptionalInteger(kRunAsInteractiveUser); }
};

}  // namespace Msi
