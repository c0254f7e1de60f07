// The 50 table descriptions, and the start-up step that makes them.
#include "msi/core/table_descriptions.h"

#include <iterator>

namespace Msi {

// Holds the fixed column layouts of the 50 known tables and the step that creates them at
// start-up. A constructor hands its table name to the base class, which registers the description,
// then adds columns whose indexes run from 0 without a gap. Key columns come first and are marked
// in the type text, from which the key count and the create statement follow. One list of maker
// functions builds the shared instances, and it has to run before other instances are made,
// because the first of a name keeps the registration. A new table needs both a constructor and a
// list entry.
FeatureTableDescription::FeatureTableDescription() : MsiTableDescription(u"Feature") {
  AddColumn(0, u"Feature", u"CHAR(38) NOT NULL PRIMARY KEY");
  // Nullable because a top-level feature has no parent. It holds another row's Feature key, so the
  // two widths have to stay equal.
  AddColumn(1, u"Feature_Parent", u"CHAR(38)");
  AddColumn(2, u"Title", u"CHAR(64)");
  // LOCALIZABLE is part of the type text and sets the column's localizable flag. Title above lacks
  // the word, so its flag is false.
  AddColumn(3, u"Description", u"CHAR(255) LOCALIZABLE");
  AddColumn(4, u"Display", u"SHORT");
  AddColumn(5, u"Level", u"SHORT NOT NULL");
  AddColumn(6, u"Directory_", u"CHAR(72)");
  AddColumn(7, u"Attributes", u"SHORT NOT NULL");
}

// A tree within one table, as in Feature: the parent column holds another row's key at the same
// width, and a root directory leaves it null.
DirectoryTableDescription::DirectoryTableDescription() : MsiTableDescription(u"Directory") {
  AddColumn(0, u"Directory", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Directory_Parent", u"CHAR(72)");
  AddColumn(2, u"DefaultDir", u"CHAR(255) NOT NULL LOCALIZABLE");
}

// The row has a key of its own, so the table does not stop two rows from naming the same Root, Key
// and Name.
RegistryTableDescription::RegistryTableDescription() : MsiTableDescription(u"Registry") {
  AddColumn(0, u"Registry", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Root", u"SHORT NOT NULL");
  AddColumn(2, u"Key", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(3, u"Name", u"CHAR(255) LOCALIZABLE");
  // LONGCHAR declares no length, so long registry data is not held to a width as the CHAR columns
  // are.
  AddColumn(4, u"Value", u"LONGCHAR LOCALIZABLE");
  AddColumn(5, u"Component_", u"CHAR(72)");
}

ComponentTableDescription::ComponentTableDescription() : MsiTableDescription(u"Component") {
  AddColumn(0, u"Component", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"ComponentId", u"CHAR(38)");
  AddColumn(2, u"Directory_", u"CHAR(72) NOT NULL");
  AddColumn(3, u"Attributes", u"SHORT NOT NULL");
  AddColumn(4, u"Condition", u"CHAR(255)");
  // A key path can name a row of File, Registry or ODBCDataSource. The keys of all three are
  // CHAR(72), so one width serves them.
  AddColumn(5, u"KeyPath", u"CHAR(72)");
}

// The pair is the key: ('F1', 'C') and ('F2', 'C') can stand together, but a second ('F1', 'C')
// cannot. MsiTable::FindRow takes a single key value and finds nothing in a table keyed like this.
FeatureComponentsTableDescription::FeatureComponentsTableDescription() : MsiTableDescription(u"FeatureComponents") {
  AddColumn(0, u"Feature_", u"CHAR(38) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL PRIMARY KEY");
}

FileTableDescription::FileTableDescription() : MsiTableDescription(u"File") {
  AddColumn(0, u"File", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(2, u"FileName", u"CHAR(255) NOT NULL LOCALIZABLE");
  // A size needs 32 bits, since a SHORT would end at 32767 bytes.
  AddColumn(3, u"FileSize", u"LONG NOT NULL");
  AddColumn(4, u"Version", u"CHAR(72)");
  AddColumn(5, u"Language", u"CHAR(20)");
  AddColumn(6, u"Attributes", u"SHORT");
  // As a SHORT this ends at 32767. Media.LastSequence counts on the same scale, so the two types
  // belong together.
  AddColumn(7, u"Sequence", u"SHORT NOT NULL");
}

ShortcutTableDescription::ShortcutTableDescription() : MsiTableDescription(u"Shortcut") {
  AddColumn(0, u"Shortcut", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Directory_", u"CHAR(72) NOT NULL");
  AddColumn(2, u"Name", u"CHAR(128) NOT NULL LOCALIZABLE");
  AddColumn(3, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(4, u"Target", u"CHAR(72) NOT NULL");
  AddColumn(5, u"Arguments", u"CHAR(255)");
  AddColumn(6, u"Description", u"CHAR(255) LOCALIZABLE");
  AddColumn(7, u"Hotkey", u"SHORT");
  // Holds an Icon.Name key and so shares its width of 72, as do the Icon_ columns of Class and
  // ProgId.
  AddColumn(8, u"Icon_", u"CHAR(72)");
  AddColumn(9, u"IconIndex", u"SHORT");
  AddColumn(10, u"ShowCmd", u"SHORT");
  AddColumn(11, u"WkDir", u"CHAR(72)");
}

BinaryTableDescription::BinaryTableDescription() : MsiTableDescription(u"Binary") {
  AddColumn(0, u"Name", u"CHAR(72) NOT NULL PRIMARY KEY");
  // An OBJECT column holds a stream, which Windows Installer names after the table and the row's
  // key, such as Binary.X for the row X. The key is therefore also part of the stream's name.
  AddColumn(1, u"Data", u"OBJECT NOT NULL");
}

MediaTableDescription::MediaTableDescription() : MsiTableDescription(u"Media") {
  // An integer key, though MsiTable::FindRow still takes it as text, such as u"1".
  AddColumn(0, u"DiskId", u"SHORT NOT NULL PRIMARY KEY");
  // The highest File.Sequence on this disk. With rows of 10 and 25, files 11 to 25 are on the
  // second disk.
  AddColumn(1, u"LastSequence", u"SHORT NOT NULL");
  AddColumn(2, u"DiskPrompt", u"CHAR(64) LOCALIZABLE");
  AddColumn(3, u"Cabinet", u"CHAR(255)");
  AddColumn(4, u"VolumeLabel", u"CHAR(32)");
  AddColumn(5, u"Source", u"CHAR(72)");
}

PropertyTableDescription::PropertyTableDescription() : MsiTableDescription(u"Property") {
  AddColumn(0, u"Property", u"CHAR(72) NOT NULL PRIMARY KEY");
  // Windows Installer treats an empty string as null, so NOT NULL means that a property without a
  // value has no row at all.
  AddColumn(1, u"Value", u"LONGCHAR NOT NULL LOCALIZABLE");
}

// Type decides how Source and Target are read. Both are nullable because some types leave one of
// them unused.
CustomActionTableDescription::CustomActionTableDescription() : MsiTableDescription(u"CustomAction") {
  AddColumn(0, u"Action", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Type", u"SHORT NOT NULL");
  AddColumn(2, u"Source", u"CHAR(72)");
  AddColumn(3, u"Target", u"CHAR(255)");
}

// The reference to File is the whole key, so a file has at most one hash row. The four LONG parts
// together hold 4 x 32 = 128 bits.
MsiFileHashTableDescription::MsiFileHashTableDescription() : MsiTableDescription(u"MsiFileHash") {
  AddColumn(0, u"File_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Options", u"SHORT NOT NULL");
  AddColumn(2, u"HashPart1", u"LONG NOT NULL");
  AddColumn(3, u"HashPart2", u"LONG NOT NULL");
  AddColumn(4, u"HashPart3", u"LONG NOT NULL");
  AddColumn(5, u"HashPart4", u"LONG NOT NULL");
}

// The component is part of the key, so several components can each supply the same extension with
// their own ProgId and feature.
ExtensionTableDescription::ExtensionTableDescription() : MsiTableDescription(u"Extension") {
  AddColumn(0, u"Extension", u"CHAR(255) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(2, u"ProgId_", u"CHAR(255)");
  AddColumn(3, u"MIME_", u"CHAR(64)");
  AddColumn(4, u"Feature_", u"CHAR(38) NOT NULL");
}

// Keyed by content type alone, so a type leads to one extension, while an extension can appear
// under several types.
MIMETableDescription::MIMETableDescription() : MsiTableDescription(u"MIME") {
  AddColumn(0, u"ContentType", u"CHAR(64) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Extension_", u"CHAR(255) NOT NULL");
  AddColumn(2, u"CLSID", u"CHAR(38)");
}

VerbTableDescription::VerbTableDescription() : MsiTableDescription(u"Verb") {
  // Repeats only the first half of the Extension table's key, so a verb row does not tell which
  // component's extension row it belongs to.
  AddColumn(0, u"Extension_", u"CHAR(255) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Verb", u"CHAR(32) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Sequence", u"SHORT");
  AddColumn(3, u"Command", u"CHAR(255) LOCALIZABLE");
  AddColumn(4, u"Argument", u"CHAR(255)");
}

// One CLSID can have a row for each server context and component, such as InprocServer32 beside
// LocalServer32. A CLSID by itself therefore does not pick out a row.
ClassTableDescription::ClassTableDescription() : MsiTableDescription(u"Class") {
  AddColumn(0, u"CLSID", u"CHAR(38) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Context", u"CHAR(32) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Component_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(3, u"ProgId_Default", u"CHAR(255)");
  AddColumn(4, u"Description", u"CHAR(255) LOCALIZABLE");
  AddColumn(5, u"AppId_", u"CHAR(38)");
  AddColumn(6, u"FileTypeMask", u"CHAR(255)");
  AddColumn(7, u"Icon_", u"CHAR(72)");
  AddColumn(8, u"IconIndex", u"SHORT");
  AddColumn(9, u"DefInprocHandler", u"CHAR(32)");
  AddColumn(10, u"Argument", u"CHAR(255)");
  AddColumn(11, u"Feature_", u"CHAR(38) NOT NULL");
  AddColumn(12, u"Attributes", u"SHORT");
}

ProgIdTableDescription::ProgIdTableDescription() : MsiTableDescription(u"ProgId") {
  AddColumn(0, u"ProgId", u"CHAR(255) NOT NULL PRIMARY KEY");
  // Another row's ProgId at the same width, null for one that has no parent.
  AddColumn(1, u"ProgId_Parent", u"CHAR(255)");
  AddColumn(2, u"Class_", u"CHAR(38)");
  AddColumn(3, u"Description", u"CHAR(255) LOCALIZABLE");
  AddColumn(4, u"Icon_", u"CHAR(72)");
  AddColumn(5, u"IconIndex", u"SHORT");
}

// Only the key is required, so a row that gives just the AppId is complete.
AppIdTableDescription::AppIdTableDescription() : MsiTableDescription(u"AppId") {
  AddColumn(0, u"AppId", u"CHAR(38) NOT NULL PRIMARY KEY");
  AddColumn(1, u"RemoteServerName", u"CHAR(255)");
  AddColumn(2, u"LocalService", u"CHAR(255)");
  AddColumn(3, u"ServiceParameters", u"CHAR(255)");
  AddColumn(4, u"DllSurrogate", u"CHAR(255)");
  AddColumn(5, u"ActivateAtStorage", u"SHORT");
  AddColumn(6, u"RunAsInteractiveUser", u"SHORT");
}

// Same two columns as Binary, but a table of its own: its streams are named Icon.X, and the Icon_
// columns elsewhere refer to this table.
IconTableDescription::IconTableDescription() : MsiTableDescription(u"Icon") {
  AddColumn(0, u"Name", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Data", u"OBJECT NOT NULL");
}

ODBCDataSourceTableDescription::ODBCDataSourceTableDescription() : MsiTableDescription(u"ODBCDataSource") {
  AddColumn(0, u"DataSource", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(2, u"Description", u"CHAR(255) NOT NULL");
  // Names the driver by its description and not by a row key, so its width goes with
  // ODBCDriver.Description.
  AddColumn(3, u"DriverDescription", u"CHAR(255) NOT NULL");
  AddColumn(4, u"Registration", u"SHORT NOT NULL");
}

// The key mark stands before NOT NULL here, and the order of the two makes no difference to the
// count: these are three key columns.
TypeLibTableDescription::TypeLibTableDescription() : MsiTableDescription(u"TypeLib") {
  AddColumn(0, u"LibID", u"CHAR(38) PRIMARY KEY NOT NULL");
  AddColumn(1, u"Language", u"SHORT PRIMARY KEY NOT NULL");
  AddColumn(2, u"Component_", u"CHAR(72) PRIMARY KEY NOT NULL");
  AddColumn(3, u"Version", u"SHORT");
  AddColumn(4, u"Description", u"CHAR(128) LOCALIZABLE");
  AddColumn(5, u"Directory_", u"CHAR(72)");
  AddColumn(6, u"Feature_", u"CHAR(32) NOT NULL");
  AddColumn(7, u"Cost", u"LONG");
}

// The component is the whole key, so a component carries at most one assembly. File_Application is
// null for an assembly meant for the global assembly cache.
MsiAssemblyTableDescription::MsiAssemblyTableDescription() : MsiTableDescription(u"MsiAssembly") {
  AddColumn(0, u"Component_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Feature_", u"CHAR(38) NOT NULL");
  AddColumn(2, u"File_Manifest", u"CHAR(255)");
  AddColumn(3, u"File_Application", u"CHAR(255)");
  AddColumn(4, u"Attributes", u"SHORT");
}

// Stores the assembly name as one row per part, such as name, version and culture. The key pair
// lets a component have many parts but only one value for each.
MsiAssemblyNameTableDescription::MsiAssemblyNameTableDescription() : MsiTableDescription(u"MsiAssemblyName") {
  AddColumn(0, u"Component_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Name", u"CHAR(255) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Value", u"CHAR(255) NOT NULL");
}

FontTableDescription::FontTableDescription() : MsiTableDescription(u"Font") {
  AddColumn(0, u"File_", u"CHAR(72) NOT NULL PRIMARY KEY");
  // Nullable because a TrueType font carries its title inside the file.
  AddColumn(1, u"FontTitle", u"CHAR(128)");
}

// The variable's name is not the key, so several rows can act on the same variable, for example
// two that each extend PATH.
EnvironmentTableDescription::EnvironmentTableDescription() : MsiTableDescription(u"Environment") {
  AddColumn(0, u"Environment", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Name", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(2, u"Value", u"CHAR(255) LOCALIZABLE");
  AddColumn(3, u"Component_", u"CHAR(72) NOT NULL");
}

// FileKey identifies the copy and File_ the source, so one file can be duplicated to several
// places. A null DestName keeps the source's name.
DuplicateFileTableDescription::DuplicateFileTableDescription() : MsiTableDescription(u"DuplicateFile") {
  AddColumn(0, u"FileKey", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(2, u"File_", u"CHAR(72) NOT NULL");
  AddColumn(3, u"DestName", u"CHAR(255) LOCALIZABLE");
  AddColumn(4, u"DestFolder", u"CHAR(72)");
}

ServiceInstallTableDescription::ServiceInstallTableDescription() : MsiTableDescription(u"ServiceInstall") {
  AddColumn(0, u"ServiceInstall", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Name", u"CHAR(255) NOT NULL");
  AddColumn(2, u"DisplayName", u"CHAR(255)");
  AddColumn(3, u"ServiceType", u"LONG NOT NULL");
  AddColumn(4, u"StartType", u"LONG NOT NULL");
  // Needs a LONG: the flag that makes a failed service installation fatal is 0x8000, or 32768, one
  // more than a SHORT can hold.
  AddColumn(5, u"ErrorControl", u"LONG NOT NULL");
  AddColumn(6, u"LoadOrderGroup", u"CHAR(255)");
  AddColumn(7, u"Dependencies", u"CHAR(255)");
  AddColumn(8, u"StartName", u"CHAR(255)");
  AddColumn(9, u"Password", u"CHAR(255) LOCALIZABLE");
  AddColumn(10, u"Arguments", u"CHAR(255)");
  AddColumn(11, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(12, u"Description", u"CHAR(255) LOCALIZABLE");
}

ODBCTranslatorTableDescription::ODBCTranslatorTableDescription() : MsiTableDescription(u"ODBCTranslator") {
  AddColumn(0, u"Translator", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(2, u"Description", u"CHAR(255) NOT NULL");
  AddColumn(3, u"File_", u"CHAR(72) NOT NULL");
  // Nullable, as the setup functions may be in the library that File_ names.
  AddColumn(4, u"File_Setup", u"CHAR(72)");
}

// The key pair gives a data source one value for each attribute name. DataSource_ shares the width
// of the ODBCDataSource key.
ODBCSourceAttributeTableDescription::ODBCSourceAttributeTableDescription() : MsiTableDescription(u"ODBCSourceAttribute") {
  AddColumn(0, u"DataSource_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Attribute", u"CHAR(255) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Value", u"CHAR(255) LOCALIZABLE");
}

// Matches ODBCTranslator column for column apart from the key's name.
ODBCDriverTableDescription::ODBCDriverTableDescription() : MsiTableDescription(u"ODBCDriver") {
  AddColumn(0, u"Driver", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL");
  AddColumn(2, u"Description", u"CHAR(255) NOT NULL");
  AddColumn(3, u"File_", u"CHAR(72) NOT NULL");
  AddColumn(4, u"File_Setup", u"CHAR(72)");
}

// Same shape as ODBCSourceAttribute, with the attributes belonging to a driver instead of a data
// source.
ODBCAttributeTableDescription::ODBCAttributeTableDescription() : MsiTableDescription(u"ODBCAttribute") {
  AddColumn(0, u"Driver_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Attribute", u"CHAR(255) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Value", u"CHAR(255) LOCALIZABLE");
}

// One row is one entry of an .ini file. The file, section and key are ordinary columns, so several
// rows can change the same file.
IniFileTableDescription::IniFileTableDescription() : MsiTableDescription(u"IniFile") {
  AddColumn(0, u"IniFile", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"FileName", u"CHAR(255) NOT NULL LOCALIZABLE");
  // Names a property that holds the folder. When null, the installer uses the Windows folder.
  AddColumn(2, u"DirProperty", u"CHAR(72)");
  AddColumn(3, u"Section", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(4, u"Key", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(5, u"Value", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(6, u"Action", u"LONG NOT NULL");
  AddColumn(7, u"Component_", u"CHAR(72) NOT NULL");
}

MoveFileTableDescription::MoveFileTableDescription() : MsiTableDescription(u"MoveFile") {
  AddColumn(0, u"FileKey", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_", u"CHAR(72) NOT NULL");
  // Nullable because SourceFolder may already give the full path of the file.
  AddColumn(2, u"SourceName", u"CHAR(255) LOCALIZABLE");
  AddColumn(3, u"DestName", u"CHAR(32)");
  AddColumn(4, u"SourceFolder", u"CHAR(72)");
  AddColumn(5, u"DestFolder", u"CHAR(72) NOT NULL");
  AddColumn(6, u"Options", u"LONG NOT NULL");
}

// Both columns refer to Component, so their order carries the meaning: ('S', 'A') shares S with A,
// and ('A', 'S') is a different row.
IsolatedComponentTableDescription::IsolatedComponentTableDescription() : MsiTableDescription(u"IsolatedComponent") {
  AddColumn(0, u"Component_Shared", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Component_Application", u"CHAR(72) NOT NULL PRIMARY KEY");
}

// There is no column outside the key, so an update has nothing to set. Changing a folder means
// deleting one row and inserting another.
CreateFolderTableDescription::CreateFolderTableDescription() : MsiTableDescription(u"CreateFolder") {
  AddColumn(0, u"Component_", u"CHAR(72) PRIMARY KEY NOT NULL");
  AddColumn(1, u"Directory_", u"CHAR(72) PRIMARY KEY NOT NULL");
}

// An action has at most one row here. Sequence is not part of the key, so the table itself does
// not refuse two actions with the same number.
InstallExecuteSequenceTableDescription::InstallExecuteSequenceTableDescription() : MsiTableDescription(u"InstallExecuteSequence") {
  AddColumn(0, u"Action", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Condition", u"CHAR(255)");
  AddColumn(2, u"Sequence", u"LONG NOT NULL");
}

// Three of the five key columns are nullable, which Windows Installer allows: an open version
// bound is a null that still counts in the key. Two rows that differ only in VersionMax, one null
// and one 2.0, are therefore separate.
UpgradeTableDescription::UpgradeTableDescription() : MsiTableDescription(u"Upgrade") {
  AddColumn(0, u"UpgradeCode", u"CHAR(38) NOT NULL PRIMARY KEY");
  AddColumn(1, u"VersionMin", u"CHAR(20) PRIMARY KEY");
  AddColumn(2, u"VersionMax", u"CHAR(20) PRIMARY KEY");
  AddColumn(3, u"Language", u"CHAR(255) PRIMARY KEY");
  AddColumn(4, u"Attributes", u"LONG NOT NULL PRIMARY KEY");
  AddColumn(5, u"Remove", u"CHAR(255)");
  AddColumn(6, u"ActionProperty", u"CHAR(72) NOT NULL");
}

// The start of Upgrade's layout with a shorter key, so one version range of an upgrade code can
// have only one ActionProperty.
RestrictedProductsTableDescription::RestrictedProductsTableDescription() : MsiTableDescription(u"RestrictedProducts") {
  AddColumn(0, u"UpgradeCode", u"CHAR(38) NOT NULL PRIMARY KEY");
  AddColumn(1, u"VersionMin", u"CHAR(20) PRIMARY KEY");
  AddColumn(2, u"VersionMax", u"CHAR(20) PRIMARY KEY");
  AddColumn(3, u"ActionProperty", u"CHAR(72) NOT NULL");
}

// Control names are unique only within their dialog, so two dialogs can each have a control called
// Next.
ControlTableDescription::ControlTableDescription() : MsiTableDescription(u"Control") {
  AddColumn(0, u"Dialog_", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Control", u"CHAR(50) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Type", u"CHAR(20) NOT NULL");
  AddColumn(3, u"X", u"SHORT NOT NULL");
  AddColumn(4, u"Y", u"SHORT NOT NULL");
  AddColumn(5, u"Width", u"SHORT NOT NULL");
  AddColumn(6, u"Height", u"SHORT NOT NULL");
  AddColumn(7, u"Attributes", u"LONG");
  AddColumn(8, u"Property", u"CHAR(50)");
  AddColumn(9, u"Text", u"LONGCHAR LOCALIZABLE");
  // Names a control of the same dialog, so it holds only the second half of the key, at that
  // half's width of 50.
  AddColumn(10, u"Control_Next", u"CHAR(50)");
  AddColumn(11, u"Help", u"CHAR(50) LOCALIZABLE");
}

ComboBoxTableDescription::ComboBoxTableDescription() : MsiTableDescription(u"ComboBox") {
  AddColumn(0, u"Property", u"CHAR(72) NOT NULL PRIMARY KEY");
  // Order is also an SQL keyword. It can serve as a column name because the generated statements
  // put names between backquotes.
  AddColumn(1, u"Order", u"SHORT NOT NULL PRIMARY KEY");
  AddColumn(2, u"Value", u"CHAR(64) NOT NULL");
  AddColumn(3, u"Text", u"CHAR(64) LOCALIZABLE");
}

// Keyed like ComboBox: a property groups the buttons, and no two buttons of a group can share a
// position.
RadioButtonTableDescription::RadioButtonTableDescription() : MsiTableDescription(u"RadioButton") {
  AddColumn(0, u"Property", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Order", u"SHORT NOT NULL PRIMARY KEY");
  AddColumn(2, u"Value", u"CHAR(64) NOT NULL");
  AddColumn(3, u"X", u"SHORT NOT NULL");
  AddColumn(4, u"Y", u"SHORT NOT NULL");
  AddColumn(5, u"Width", u"SHORT NOT NULL");
  AddColumn(6, u"Height", u"SHORT NOT NULL");
  AddColumn(7, u"Text", u"CHAR(64) LOCALIZABLE");
  AddColumn(8, u"Help", u"CHAR(50) LOCALIZABLE");
}

DialogTableDescription::DialogTableDescription() : MsiTableDescription(u"Dialog") {
  AddColumn(0, u"Dialog", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"HCentering", u"SHORT NOT NULL");
  AddColumn(2, u"VCentering", u"SHORT NOT NULL");
  AddColumn(3, u"Width", u"SHORT NOT NULL");
  AddColumn(4, u"Height", u"SHORT NOT NULL");
  AddColumn(5, u"Attributes", u"LONG");
  AddColumn(6, u"Title", u"CHAR(128) LOCALIZABLE");
  // Required, while the default and cancel controls may be missing. All three hold a
  // Control.Control name and follow its width of 50.
  AddColumn(7, u"Control_First", u"CHAR(50) NOT NULL");
  AddColumn(8, u"Control_Default", u"CHAR(50)");
  AddColumn(9, u"Control_Cancel", u"CHAR(50)");
}

// The product alone is the key, so a product is tied to a single action.
UpgradeNonMsiTableDescription::UpgradeNonMsiTableDescription() : MsiTableDescription(u"UpgradeNonMsi") {
  AddColumn(0, u"Product", u"CHAR(255) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Action", u"CHAR(72) NOT NULL");
  AddColumn(2, u"Sequence", u"SHORT");
}

ImageFamiliesTableDescription::ImageFamiliesTableDescription() : MsiTableDescription(u"ImageFamilies") {
  // UpgradedImages.Family repeats this key, so a change of width has to be made in both places.
  AddColumn(0, u"Family", u"CHAR(8) NOT NULL PRIMARY KEY");
  AddColumn(1, u"MediaSrcPropName", u"CHAR(72)");
  AddColumn(2, u"MediaDiskId", u"SHORT");
  AddColumn(3, u"FileSequenceStart", u"SHORT");
  AddColumn(4, u"DiskPrompt", u"CHAR(255)");
  AddColumn(5, u"VolumeLabel", u"CHAR(32)");
}

UpgradedImagesTableDescription::UpgradedImagesTableDescription() : MsiTableDescription(u"UpgradedImages") {
  // The same CHAR(13) key is repeated in TargetImages and UpgradedFiles_OptionalData, and the
  // three widths have to agree.
  AddColumn(0, u"Upgraded", u"CHAR(13) NOT NULL PRIMARY KEY");
  AddColumn(1, u"MsiPath", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(2, u"PatchMsiPath", u"CHAR(255) LOCALIZABLE");
  AddColumn(3, u"SymbolPaths", u"CHAR(255) LOCALIZABLE");
  AddColumn(4, u"Family", u"CHAR(8) NOT NULL");
}

TargetImagesTableDescription::TargetImagesTableDescription() : MsiTableDescription(u"TargetImages") {
  AddColumn(0, u"Target", u"CHAR(13) NOT NULL PRIMARY KEY");
  AddColumn(1, u"MsiPath", u"CHAR(255) NOT NULL LOCALIZABLE");
  AddColumn(2, u"SymbolPaths", u"CHAR(255) LOCALIZABLE");
  // Not part of the key, so several target images can lead to one upgraded image, but a target
  // leads to only one.
  AddColumn(3, u"Upgraded", u"CHAR(13) NOT NULL");
  AddColumn(4, u"Order", u"SHORT NOT NULL");
  AddColumn(5, u"ProductValidateFlags", u"CHAR(16)");
  AddColumn(6, u"IgnoreMissingSrcFiles", u"SHORT NOT NULL");
}

// Keyed by image and file, so the same FTK can have different options under two upgraded images.
// The underscore in the table name passes IsIdentifier.
UpgradedFiles_OptionalDataTableDescription::UpgradedFiles_OptionalDataTableDescription() : MsiTableDescription(u"UpgradedFiles_OptionalData") {
  AddColumn(0, u"Upgraded", u"CHAR(13) NOT NULL PRIMARY KEY");
  AddColumn(1, u"FTK", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(2, u"SymbolPaths", u"CHAR(255) LOCALIZABLE");
  AddColumn(3, u"AllowIgnoreOnPatchError", u"SHORT");
  AddColumn(4, u"IncludeWholeFile", u"SHORT");
}

// Typed like Property, but its key column is called Name, so a lookup by column name written for
// one table fails on the other.
PropertiesTableDescription::PropertiesTableDescription() : MsiTableDescription(u"Properties") {
  AddColumn(0, u"Name", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(1, u"Value", u"LONGCHAR NOT NULL LOCALIZABLE");
}

PatchSequenceTableDescription::PatchSequenceTableDescription() : MsiTableDescription(u"PatchSequence") {
  AddColumn(0, u"PatchFamily", u"CHAR(38) NOT NULL PRIMARY KEY");
  // A nullable key part: a family can have one row without a target beside rows for particular
  // targets.
  AddColumn(1, u"Target", u"CHAR(38) PRIMARY KEY");
  // A version text of up to four fields: 65535.65535.65535.65535 is 4 x 5 digits and 3 dots, 23
  // characters.
  AddColumn(2, u"Sequence", u"CHAR(23)");
  AddColumn(3, u"Supersede", u"SHORT");
}

PatchMetadataTableDescription::PatchMetadataTableDescription() : MsiTableDescription(u"PatchMetadata") {
  // Nullable within the key, so a property without a company and one of the same name with a
  // company are two rows.
  AddColumn(0, u"Company", u"CHAR(72) PRIMARY KEY");
  AddColumn(1, u"Property", u"CHAR(72) NOT NULL PRIMARY KEY");
  AddColumn(2, u"Value", u"LONGCHAR NOT NULL PRIMARY LOCALIZABLE");
}

namespace {

using MakeDescription = const MsiTableDescription& (*)();

// Gives every description type a function of the same signature, so that one array can hold them
// all. The derived instance is returned as its base.
template <class TD>
const MsiTableDescription& Make() {
  return Singleton<TD>::Instance();
}

// The order of construction, and so the reverse order of the exit-time
// destruction.
const MakeDescription* DescriptionMakers(std::size_t* count) {
  // Static, so the returned pointer stays valid after the call. The array holds only function
  // addresses, and no description exists until its entry is called.
  static const MakeDescription kMakers[] = {
      &Make<FeatureTableDescription>,
      &Make<DirectoryTableDescription>,
      &Make<RegistryTableDescription>,
      &Make<ComponentTableDescription>,
      &Make<FeatureComponentsTableDescription>,
      &Make<FileTableDescription>,
      &Make<ShortcutTableDescription>,
      &Make<BinaryTableDescription>,
      &Make<MediaTableDescription>,
      &Make<PropertyTableDescription>,
      &Make<CustomActionTableDescription>,
      &Make<MsiFileHashTableDescription>,
      &Make<ExtensionTableDescription>,
      &Make<MIMETableDescription>,
      &Make<VerbTableDescription>,
      &Make<ClassTableDescription>,
      &Make<ProgIdTableDescription>,
      &Make<AppIdTableDescription>,
      &Make<IconTableDescription>,
      &Make<ODBCDataSourceTableDescription>,
      &Make<TypeLibTableDescription>,
      &Make<MsiAssemblyTableDescription>,
      &Make<MsiAssemblyNameTableDescription>,
      &Make<FontTableDescription>,
      &Make<EnvironmentTableDescription>,
      &Make<DuplicateFileTableDescription>,
      &Make<ServiceInstallTableDescription>,
      &Make<ODBCTranslatorTableDescription>,
      &Make<ODBCSourceAttributeTableDescription>,
      &Make<ODBCDriverTableDescription>,
      &Make<ODBCAttributeTableDescription>,
      &Make<IniFileTableDescription>,
      &Make<MoveFileTableDescription>,
      &Make<IsolatedComponentTableDescription>,
      &Make<CreateFolderTableDescription>,
      &Make<InstallExecuteSequenceTableDescription>,
      &Make<UpgradeTableDescription>,
      &Make<RestrictedProductsTableDescription>,
      &Make<ControlTableDescription>,
      &Make<ComboBoxTableDescription>,
      &Make<RadioButtonTableDescription>,
      &Make<DialogTableDescription>,
      &Make<UpgradeNonMsiTableDescription>,
      &Make<ImageFamiliesTableDescription>,
      &Make<UpgradedImagesTableDescription>,
      &Make<TargetImagesTableDescription>,
      &Make<UpgradedFiles_OptionalDataTableDescription>,
      &Make<PropertiesTableDescription>,
      &Make<PatchSequenceTableDescription>,
      &Make<PatchMetadataTableDescription>,
  };
  *count = std::size(kMakers);
  return kMakers;
}

}  // namespace

void CreateTableDescriptions() {
  std::size_t count = 0;
  const MakeDescription* makers = DescriptionMakers(&count);
  // The returned reference is dropped, as the construction and registration inside the call are
  // what count. A second run finds the instances already made.
  for (std::size_t i = 0; i < count; ++i) makers[i]();
}

// Reads the names through the same makers, so it creates any description that does not exist yet
// and reports the order of the list, not the order in which instances were really made.
std::vector<std::u16string> TableDescriptionOrderForTesting() {
  std::vector<std::u16string> names;
  std::size_t count = 0;
  const MakeDescription* makers = DescriptionMakers(&count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(makers[i]().Name());
  return names;
}

// Only pairs the step's name with its function; nothing is created until the step is run.
Common::StartupStep TableDescriptionsStartupStep() { return {"table descriptions", CreateTableDescriptions}; }

}  // namespace Msi
