// The descriptions of the 50 tables the MSI model knows: for each, a class
// named after the table that adds its columns, in index order from 0.
//
// The columns are what the model creates and expects, which differs from
// published schemas in places (CreateFolder lists Component_ first, Feature's
// Title is not localizable, TypeLib's Feature_ has width 32, and the type text
// of PatchMetadata's Value says PRIMARY without KEY, so it is no key column).
// RestrictedProducts and UpgradeNonMsi are tables of this system; the patch
// tables (ImageFamilies ... PatchMetadata) belong to the patch-creation schema.
#pragma once

#include "msi/core/msi_table_description.h"

namespace Msi {

class FeatureTableDescription : public MsiTableDescription {
 public:
  FeatureTableDescription();
};

class DirectoryTableDescription : public MsiTableDescription {
 public:
  DirectoryTableDescription();
};

class RegistryTableDescription : public MsiTableDescription {
 public:
  RegistryTableDescription();
};

class ComponentTableDescription : public MsiTableDescription {
 public:
  ComponentTableDescription();
};

class FeatureComponentsTableDescription : public MsiTableDescription {
 public:
  FeatureComponentsTableDescription();
};

class FileTableDescription : public MsiTableDescription {
 public:
  FileTableDescription();
};

class ShortcutTableDescription : public MsiTableDescription {
 public:
  ShortcutTableDescription();
};

class BinaryTableDescription : public MsiTableDescription {
 public:
  BinaryTableDescription();
};

class MediaTableDescription : public MsiTableDescription {
 public:
  MediaTableDescription();
};

class PropertyTableDescription : public MsiTableDescription {
 public:
  PropertyTableDescription();
};

class CustomActionTableDescription : public MsiTableDescription {
 public:
  CustomActionTableDescription();
};

class MsiFileHashTableDescription : public MsiTableDescription {
 public:
  MsiFileHashTableDescription();
};

class ExtensionTableDescription : public MsiTableDescription {
 public:
  ExtensionTableDescription();
};

class MIMETableDescription : public MsiTableDescription {
 public:
  MIMETableDescription();
};

class VerbTableDescription : public MsiTableDescription {
 public:
  VerbTableDescription();
};

class ClassTableDescription : public MsiTableDescription {
 public:
  ClassTableDescription();
};

class ProgIdTableDescription : public MsiTableDescription {
 public:
  ProgIdTableDescription();
};

class AppIdTableDescription : public MsiTableDescription {
 public:
  AppIdTableDescription();
};

class IconTableDescription : public MsiTableDescription {
 public:
  IconTableDescription();
};

class ODBCDataSourceTableDescription : public MsiTableDescription {
 public:
  ODBCDataSourceTableDescription();
};

class TypeLibTableDescription : public MsiTableDescription {
 public:
  TypeLibTableDescription();
};

class MsiAssemblyTableDescription : public MsiTableDescription {
 public:
  MsiAssemblyTableDescription();
};

class MsiAssemblyNameTableDescription : public MsiTableDescription {
 public:
  MsiAssemblyNameTableDescription();
};

class FontTableDescription : public MsiTableDescription {
 public:
  FontTableDescription();
};

class EnvironmentTableDescription : public MsiTableDescription {
 public:
  EnvironmentTableDescription();
};

class DuplicateFileTableDescription : public MsiTableDescription {
 public:
  DuplicateFileTableDescription();
};

class ServiceInstallTableDescription : public MsiTableDescription {
 public:
  ServiceInstallTableDescription();
};

class ODBCTranslatorTableDescription : public MsiTableDescription {
 public:
  ODBCTranslatorTableDescription();
};

class ODBCSourceAttributeTableDescription : public MsiTableDescription {
 public:
  ODBCSourceAttributeTableDescription();
};

class ODBCDriverTableDescription : public MsiTableDescription {
 public:
  ODBCDriverTableDescription();
};

class ODBCAttributeTableDescription : public MsiTableDescription {
 public:
  ODBCAttributeTableDescription();
};

class IniFileTableDescription : public MsiTableDescription {
 public:
  IniFileTableDescription();
};

class MoveFileTableDescription : public MsiTableDescription {
 public:
  MoveFileTableDescription();
};

class IsolatedComponentTableDescription : public MsiTableDescription {
 public:
  IsolatedComponentTableDescription();
};

class CreateFolderTableDescription : public MsiTableDescription {
 public:
  CreateFolderTableDescription();
};

class InstallExecuteSequenceTableDescription : public MsiTableDescription {
 public:
  InstallExecuteSequenceTableDescription();
};

class UpgradeTableDescription : public MsiTableDescription {
 public:
  UpgradeTableDescription();
};

class RestrictedProductsTableDescription : public MsiTableDescription {
 public:
  RestrictedProductsTableDescription();
};

class ControlTableDescription : public MsiTableDescription {
 public:
  ControlTableDescription();
};

class ComboBoxTableDescription : public MsiTableDescription {
 public:
  ComboBoxTableDescription();
};

class RadioButtonTableDescription : public MsiTableDescription {
 public:
  RadioButtonTableDescription();
};

class DialogTableDescription : public MsiTableDescription {
 public:
  DialogTableDescription();
};

class UpgradeNonMsiTableDescription : public MsiTableDescription {
 public:
  UpgradeNonMsiTableDescription();
};

class ImageFamiliesTableDescription : public MsiTableDescription {
 public:
  ImageFamiliesTableDescription();
};

class UpgradedImagesTableDescription : public MsiTableDescription {
 public:
  UpgradedImagesTableDescription();
};

class TargetImagesTableDescription : public MsiTableDescription {
 public:
  TargetImagesTableDescription();
};

class UpgradedFiles_OptionalDataTableDescription : public MsiTableDescription {
 public:
  UpgradedFiles_OptionalDataTableDescription();
};

class PropertiesTableDescription : public MsiTableDescription {
 public:
  PropertiesTableDescription();
};

class PatchSequenceTableDescription : public MsiTableDescription {
 public:
  PatchSequenceTableDescription();
};

class PatchMetadataTableDescription : public MsiTableDescription {
 public:
  PatchMetadataTableDescription();
};

}  // namespace Msi
