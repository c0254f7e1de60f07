// The 50 table descriptions of the MSI model, one class per table named
// after it; each constructor declares the columns starting at index 0.
//
// The columns are what the model creates and expects, which differs from
// published schemas in places (CreateFolder lists Component_ first, Feature's
// Title is not localizable, TypeLib's Feature_ has width 32, and the type text
// of PatchMetadata's Value says PRIMARY without KEY, so it is no key column).
// RestrictedProducts and UpgradeNonMsi are our own tables, not installer
// ones; ImageFamilies ... PatchMetadata come from the patch-creation schema.
//
// Each class is a singleton (msi_singleton.h); a program makes all 50 with
// its start-up list, before its entry function runs.
#pragma once

#include <string>
#include <vector>

#include "msi/core/msi_singleton.h"
#include "msi/core/msi_table_description.h"
#include "startup/startup_list.h"

namespace Msi {

class FeatureTableDescription : public MsiTableDescription, public Singleton<FeatureTableDescription> {
 public:
  FeatureTableDescription();
};

class DirectoryTableDescription : public MsiTableDescription, public Singleton<DirectoryTableDescription> {
 public:
  DirectoryTableDescription();
};

class RegistryTableDescription : public MsiTableDescription, public Singleton<RegistryTableDescription> {
 public:
  RegistryTableDescription();
};

class ComponentTableDescription : public MsiTableDescription, public Singleton<ComponentTableDescription> {
 public:
  ComponentTableDescription();
};

class FeatureComponentsTableDescription : public MsiTableDescription, public Singleton<FeatureComponentsTableDescription> {
 public:
  FeatureComponentsTableDescription();
};

class FileTableDescription : public MsiTableDescription, public Singleton<FileTableDescription> {
 public:
  FileTableDescription();
};

class ShortcutTableDescription : public MsiTableDescription, public Singleton<ShortcutTableDescription> {
 public:
  ShortcutTableDescription();
};

class BinaryTableDescription : public MsiTableDescription, public Singleton<BinaryTableDescription> {
 public:
  BinaryTableDescription();
};

class MediaTableDescription : public MsiTableDescription, public Singleton<MediaTableDescription> {
 public:
  MediaTableDescription();
};

class PropertyTableDescription : public MsiTableDescription, public Singleton<PropertyTableDescription> {
 public:
  PropertyTableDescription();
};

class CustomActionTableDescription : public MsiTableDescription, public Singleton<CustomActionTableDescription> {
 public:
  CustomActionTableDescription();
};

class MsiFileHashTableDescription : public MsiTableDescription, public Singleton<MsiFileHashTableDescription> {
 public:
  MsiFileHashTableDescription();
};

class ExtensionTableDescription : public MsiTableDescription, public Singleton<ExtensionTableDescription> {
 public:
  ExtensionTableDescription();
};

class MIMETableDescription : public MsiTableDescription, public Singleton<MIMETableDescription> {
 public:
  MIMETableDescription();
};

class VerbTableDescription : public MsiTableDescription, public Singleton<VerbTableDescription> {
 public:
  VerbTableDescription();
};

class ClassTableDescription : public MsiTableDescription, public Singleton<ClassTableDescription> {
 public:
  ClassTableDescription();
};

class ProgIdTableDescription : public MsiTableDescription, public Singleton<ProgIdTableDescription> {
 public:
  ProgIdTableDescription();
};

class AppIdTableDescription : public MsiTableDescription, public Singleton<AppIdTableDescription> {
 public:
  AppIdTableDescription();
};

class IconTableDescription : public MsiTableDescription, public Singleton<IconTableDescription> {
 public:
  IconTableDescription();
};

class ODBCDataSourceTableDescription : public MsiTableDescription, public Singleton<ODBCDataSourceTableDescription> {
 public:
  ODBCDataSourceTableDescription();
};

class TypeLibTableDescription : public MsiTableDescription, public Singleton<TypeLibTableDescription> {
 public:
  TypeLibTableDescription();
};

class MsiAssemblyTableDescription : public MsiTableDescription, public Singleton<MsiAssemblyTableDescription> {
 public:
  MsiAssemblyTableDescription();
};

class MsiAssemblyNameTableDescription : public MsiTableDescription, public Singleton<MsiAssemblyNameTableDescription> {
 public:
  MsiAssemblyNameTableDescription();
};

class FontTableDescription : public MsiTableDescription, public Singleton<FontTableDescription> {
 public:
  FontTableDescription();
};

class EnvironmentTableDescription : public MsiTableDescription, public Singleton<EnvironmentTableDescription> {
 public:
  EnvironmentTableDescription();
};

class DuplicateFileTableDescription : public MsiTableDescription, public Singleton<DuplicateFileTableDescription> {
 public:
  DuplicateFileTableDescription();
};

class ServiceInstallTableDescription : public MsiTableDescription, public Singleton<ServiceInstallTableDescription> {
 public:
  ServiceInstallTableDescription();
};

class ODBCTranslatorTableDescription : public MsiTableDescription, public Singleton<ODBCTranslatorTableDescription> {
 public:
  ODBCTranslatorTableDescription();
};

class ODBCSourceAttributeTableDescription : public MsiTableDescription, public Singleton<ODBCSourceAttributeTableDescription> {
 public:
  ODBCSourceAttributeTableDescription();
};

class ODBCDriverTableDescription : public MsiTableDescription, public Singleton<ODBCDriverTableDescription> {
 public:
  ODBCDriverTableDescription();
};

class ODBCAttributeTableDescription : public MsiTableDescription, public Singleton<ODBCAttributeTableDescription> {
 public:
  ODBCAttributeTableDescription();
};

class IniFileTableDescription : public MsiTableDescription, public Singleton<IniFileTableDescription> {
 public:
  IniFileTableDescription();
};

class MoveFileTableDescription : public MsiTableDescription, public Singleton<MoveFileTableDescription> {
 public:
  MoveFileTableDescription();
};

class IsolatedComponentTableDescription : public MsiTableDescription, public Singleton<IsolatedComponentTableDescription> {
 public:
  IsolatedComponentTableDescription();
};

class CreateFolderTableDescription : public MsiTableDescription, public Singleton<CreateFolderTableDescription> {
 public:
  CreateFolderTableDescription();
};

class InstallExecuteSequenceTableDescription : public MsiTableDescription, public Singleton<InstallExecuteSequenceTableDescription> {
 public:
  InstallExecuteSequenceTableDescription();
};

class UpgradeTableDescription : public MsiTableDescription, public Singleton<UpgradeTableDescription> {
 public:
  UpgradeTableDescription();
};

class RestrictedProductsTableDescription : public MsiTableDescription, public Singleton<RestrictedProductsTableDescription> {
 public:
  RestrictedProductsTableDescription();
};

class ControlTableDescription : public MsiTableDescription, public Singleton<ControlTableDescription> {
 public:
  ControlTableDescription();
};

class ComboBoxTableDescription : public MsiTableDescription, public Singleton<ComboBoxTableDescription> {
 public:
  ComboBoxTableDescription();
};

class RadioButtonTableDescription : public MsiTableDescription, public Singleton<RadioButtonTableDescription> {
 public:
  RadioButtonTableDescription();
};

class DialogTableDescription : public MsiTableDescription, public Singleton<DialogTableDescription> {
 public:
  DialogTableDescription();
};

class UpgradeNonMsiTableDescription : public MsiTableDescription, public Singleton<UpgradeNonMsiTableDescription> {
 public:
  UpgradeNonMsiTableDescription();
};

class ImageFamiliesTableDescription : public MsiTableDescription, public Singleton<ImageFamiliesTableDescription> {
 public:
  ImageFamiliesTableDescription();
};

class UpgradedImagesTableDescription : public MsiTableDescription, public Singleton<UpgradedImagesTableDescription> {
 public:
  UpgradedImagesTableDescription();
};

class TargetImagesTableDescription : public MsiTableDescription, public Singleton<TargetImagesTableDescription> {
 public:
  TargetImagesTableDescription();
};

class UpgradedFiles_OptionalDataTableDescription : public MsiTableDescription, public Singleton<UpgradedFiles_OptionalDataTableDescription> {
 public:
  UpgradedFiles_OptionalDataTableDescription();
};

class PropertiesTableDescription : public MsiTableDescription, public Singleton<PropertiesTableDescription> {
 public:
  PropertiesTableDescription();
};

class PatchSequenceTableDescription : public MsiTableDescription, public Singleton<PatchSequenceTableDescription> {
 public:
  PatchSequenceTableDescription();
};

class PatchMetadataTableDescription : public MsiTableDescription, public Singleton<PatchMetadataTableDescription> {
 public:
  PatchMetadataTableDescription();
};

// Makes the 50 descriptions in their fixed order (Feature, Directory,
// Registry, ... PatchMetadata), so none is first built while the program
// runs and the description map is complete. They go at process exit, in
// reverse order.
void CreateTableDescriptions();
// The table names in the order CreateTableDescriptions makes them.
std::vector<std::u16string> TableDescriptionOrderForTesting();

// The start-up list's step that runs CreateTableDescriptions.
Common::StartupStep TableDescriptionsStartupStep();

}  // namespace Msi
