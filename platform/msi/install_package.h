// The tables of a package an install reads (not for use outside the layer).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/msi/msi_types.h"

namespace platform::msi {

using PackageRow = std::vector<std::u16string>;  // fields as text; null is empty

struct PackageTables {
  std::map<std::u16string, std::u16string> properties;
  std::vector<PackageRow> directories;         // Directory, Directory_Parent, DefaultDir
  std::vector<PackageRow> features;            // Feature, Feature_Parent, Level
  std::vector<PackageRow> feature_components;  // Feature_, Component_
  std::vector<PackageRow> components;          // Component, ComponentId, Directory_, Condition, KeyPath, Attributes
  std::vector<PackageRow> files;               // File, Component_, FileName, FileSize, Sequence, Version
  std::vector<PackageRow> media;               // DiskId, LastSequence, Cabinet
  std::vector<PackageRow> registry;            // Registry, Root, Key, Name, Value, Component_
  std::vector<PackageRow> upgrades;            // UpgradeCode, VersionMin, VersionMax, Attributes, ActionProperty
  std::vector<PackageRow> sequence;            // Action, Condition, Sequence (ascending)
  std::vector<PackageRow> action_texts;        // Action, Description, Template
  bool is_64bit = false;                       // the summary's template names x64
};

// Reads the tables of an open database; a table the package lacks is empty.
// The Windows code of a failed read.
UINT ReadPackageTables(MSIHANDLE database, PackageTables* tables);

// The bytes of a stream of the package ("_Streams" table); false when it has none by that name.
bool ReadPackageStream(MSIHANDLE database, const std::u16string& name, std::vector<unsigned char>* bytes);

// Evaluates a condition over the properties and the feature and component
// states (&Feature, !Feature, $Component, ?Component given by `states`).
// An empty condition is true. False in *ok for a condition it cannot read.
bool EvaluateCondition(std::u16string_view condition, const std::map<std::u16string, std::u16string>& properties,
                       const std::map<std::u16string, int>& states, bool* ok);

}  // namespace platform::msi
