// The IniFile and MoveFile rows: their folders and coded columns.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_ini_file.h"

#include "msi/core/error.h"
#include "msi/tables/internal/property_folder.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_move_file.h"

namespace Msi {

namespace {

std::u16string ComponentKey(IMsiComponent* component) {
  return component != nullptr ? component->Component() : std::u16string();
}

}  // namespace

std::u16string MsiIniFile::DirProperty() { return PropertyFolder(Package(), Text(kDirProperty)); }

std::int32_t MsiIniFile::Action() {
  const std::int32_t action = Integer(kAction);
  if (action != 0 && action != 1 && action != 3) {
    throw Error(0x19E47C5200000101, kCodeUnknownValue, u"Unknown ini-file action " + Text(kAction));
  }
  return action;
}

void MsiIniFile::SetAction(std::int32_t action) { SetInteger(kAction, action == 1 || action == 3 ? action : 0); }

MsiComponent* MsiIniFile::Component() { return Related<MsiComponent>(kComponent); }

void MsiIniFile::SetComponent(IMsiComponent* component) { SetText(kComponent, ComponentKey(component)); }

MsiComponent* MsiMoveFile::Component() { return Related<MsiComponent>(kComponent); }

const MsiComponent* MsiMoveFile::Component() const { return Related<MsiComponent>(kComponent); }

std::u16string MsiMoveFile::SourceFolder() { return PropertyFolder(Package(), Text(kSourceFolder)); }

std::u16string MsiMoveFile::DestFolder() { return PropertyFolder(Package(), Text(kDestFolder)); }

std::int32_t MsiMoveFile::Options() {
  const std::u16string& options = Text(kOptions);
  if (options == u"0") return 0;
  if (options == u"1") return 1;
  throw Error(0x19E47C5200000102, kCodeUnknownValue, u"Unknown move-file options " + options);
}

void MsiMoveFile::SetOptions(std::int32_t options) {
  if (options == 0 || options == 1) {
    SetInteger(kOptions, options);
  } else {
    Register();
  }
}

void MsiMoveFile::SetComponent(IMsiComponent* component) { SetText(kComponent, ComponentKey(component)); }

}  // namespace Msi
