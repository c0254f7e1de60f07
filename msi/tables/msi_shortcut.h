// The Shortcut row: a shortcut installed with a component. Target decides
// its kind: a feature name makes it advertised, anything else (a formatted
// text, typically "[#file]") a plain shortcut.
//
//   Msi::IMsiFileShortcut* link = file->CreateShortcut();   // Target "[#<file key>]"
//   link->SetName(u"Read me.lnk");                          // "README~1.LNK|Read me.lnk"
//   package->Commit();
//
// Lists (a component's shortcuts, a feature's advertised shortcuts) make
// their objects by kind (MsiShortcut::Create); the package's lookup by key
// makes a plain MsiShortcut, which answers neither kind interface. Every
// class keeps its row's Target and writes it back, so no save leaves a row
// without one; an object that has none to write raises Msi::Error code 63.
// The kinds share MsiShortcut's identity map and statistics.
#pragma once

#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiAdvertisedShortcut;
class IMsiDirectory;
class IMsiFeature;
class IMsiFile;
class IMsiFileShortcut;
class MsiComponent;
class MsiDirectory;
class MsiFeature;
class MsiIcon;

// Acts per kind. Each Accept calls one pair: the first form the first, the
// const form the second; a plain shortcut calls neither.
class IMsiShortcutVisitor {
 public:
  virtual ~IMsiShortcutVisitor() = default;
  virtual void Visit(IMsiAdvertisedShortcut& shortcut) = 0;
  virtual void Visit(IMsiFileShortcut& shortcut) = 0;
  virtual void Visit(const IMsiAdvertisedShortcut& shortcut) = 0;
  virtual void Visit(const IMsiFileShortcut& shortcut) = 0;
};

class IMsiShortcut : public IMsiObject {
 public:
  virtual const std::u16string& Shortcut() = 0;
  // The short name, "|" and the long name, as stored.
  virtual const std::u16string& Name() = 0;
  // The arguments evaluated as a formatted text (its errors pass out).
  virtual std::u16string Arguments() = 0;
  virtual const std::u16string& Description() = 0;
  virtual const std::u16string& Hotkey() = 0;
  // The Icon row Icon_ names, or null.
  virtual MsiIcon* Icon() = 0;
  virtual const std::u16string& IconIndex() = 0;
  virtual const std::u16string& ShowCmd() = 0;
  // The rows the key columns point at; null if a key is empty or dangling.
  virtual MsiDirectory* Directory() = 0;
  virtual MsiDirectory* WorkingDirectory() = 0;
  virtual MsiComponent* Component() = 0;
  // The name becomes the 8.3 form of the long name, "|" and the long name,
  // for every name. Setters register the row.
  virtual void SetName(const std::u16string& long_name) = 0;
  virtual void SetArguments(const std::u16string& arguments) = 0;
  virtual void SetDescription(const std::u16string& description) = 0;
  virtual void SetHotkey(const std::u16string& hotkey) = 0;
  // The key of the Icon row.
  virtual void SetIcon(const std::u16string& icon) = 0;
  virtual void SetIconIndex(const std::u16string& index) = 0;
  virtual void SetShowCmd(const std::u16string& show_command) = 0;
  // The directory's key, or empty for null (written as "TARGETDIR").
  virtual void SetDirectory(IMsiDirectory* directory) = 0;
  virtual void SetWorkingDirectory(IMsiDirectory* directory) = 0;
  virtual void Accept(IMsiShortcutVisitor& visitor) = 0;
  virtual void Accept(IMsiShortcutVisitor& visitor) const = 0;
};

// A shortcut whose Target is a formatted text.
class IMsiFileShortcut : public virtual IMsiShortcut {
 public:
  // The target evaluated as a formatted text: a file reference gives the
  // file's target path (its errors pass out).
  virtual std::u16string Target() = 0;
};

// A shortcut whose Target is the key of the feature it advertises.
class IMsiAdvertisedShortcut : public virtual IMsiShortcut {
 public:
  // The feature the Target names, or null.
  virtual MsiFeature* Feature() = 0;
};

class MsiShortcut;

template <>
struct RowTraits<MsiShortcut> : RowTraitsBase<MsiShortcut> {
  using Description = ShortcutTableDescription;
  using Interface = IMsiShortcut;
  static constexpr RowLayout kLayout{12, ColumnSet({0}), KeyPolicy::Column, ColumnSet({7, 9, 10})};
};

class MsiShortcut : public TextRow<MsiShortcut> {
 public:
  // Component_ (3) names the owning component.
  enum Column {
    kShortcut = 0,
    kDirectory = 1,
    kName = 2,
    kComponent = 3,
    kTarget = 4,
    kArguments = 5,
    kDescription = 6,
    kHotkey = 7,
    kIcon = 8,
    kIconIndex = 9,
    kShowCmd = 10,
    kWkDir = 11,
  };

  // With a package: a newly generated key (Msi::Error 110 if that fails),
  // other columns empty, not registered for saving. With none: a prototype
  // used only to read and match rows.
  explicit MsiShortcut(MsiPackage* package = nullptr);
  // A shortcut to `file`: component and both directory columns come from the
  // file's component, Target is "[#<file key>]", and the row is registered.
  // Raises Msi::Error 62 if the file's component cannot be found.
  MsiShortcut(MsiPackage* package, IMsiFile* file);

  // The object of a Shortcut row's kind, not yet read: advertised when the
  // row's Target is the key of a feature the package finds, else a file
  // shortcut.
  static std::unique_ptr<MsiShortcut> Create(MsiPackage* package, MsiRow& row);

  // IMsiShortcut.
  const std::u16string& Shortcut() override { return Text(kShortcut); }
  const std::u16string& Name() override { return Text(kName); }
  std::u16string Arguments() override { return Formatted(kArguments); }
  const std::u16string& Description() override { return Text(kDescription); }
  const std::u16string& Hotkey() override { return Text(kHotkey); }
  MsiIcon* Icon() override;
  const std::u16string& IconIndex() override { return Text(kIconIndex); }
  const std::u16string& ShowCmd() override { return Text(kShowCmd); }
  MsiDirectory* Directory() override;
  MsiDirectory* WorkingDirectory() override;
  MsiComponent* Component() override;
  void SetName(const std::u16string& long_name) override;
  void SetArguments(const std::u16string& arguments) override { SetText(kArguments, arguments); }
  void SetDescription(const std::u16string& description) override { SetText(kDescription, description); }
  void SetHotkey(const std::u16string& hotkey) override { SetText(kHotkey, hotkey); }
  void SetIcon(const std::u16string& icon) override { SetText(kIcon, icon); }
  void SetIconIndex(const std::u16string& index) override { SetText(kIconIndex, index); }
  void SetShowCmd(const std::u16string& show_command) override { SetText(kShowCmd, show_command); }
  void SetDirectory(IMsiDirectory* directory) override;
  void SetWorkingDirectory(IMsiDirectory* directory) override;
  void Accept(IMsiShortcutVisitor& /*visitor*/) override {}
  void Accept(IMsiShortcutVisitor& /*visitor*/) const override {}

  // Storable: empty directory keys are written as "TARGETDIR"; the Target
  // as the object holds it (Msi::Error code 63 when it is empty).
  void WriteRow(MsiRow& row) override;
};

class MsiFileShortcut : public IMsiFileShortcut, public MsiShortcut {
 public:
  explicit MsiFileShortcut(MsiPackage* package) : MsiShortcut(package) {}
  MsiFileShortcut(MsiPackage* package, IMsiFile* file) : MsiShortcut(package, file) {}

  std::u16string Target() override { return Formatted(kTarget); }
  void Accept(IMsiShortcutVisitor& visitor) override { visitor.Visit(static_cast<IMsiFileShortcut&>(*this)); }
  void Accept(IMsiShortcutVisitor& visitor) const override {
    visitor.Visit(static_cast<const IMsiFileShortcut&>(*this));
  }
};

class MsiAdvertisedShortcut : public IMsiAdvertisedShortcut, public MsiShortcut {
 public:
  explicit MsiAdvertisedShortcut(MsiPackage* package) : MsiShortcut(package) {}
  // The shortcut of the file whose Target is the feature's key.
  MsiAdvertisedShortcut(MsiPackage* package, IMsiFeature* feature, IMsiFile* file);

  MsiFeature* Feature() override;
  void Accept(IMsiShortcutVisitor& visitor) override { visitor.Visit(static_cast<IMsiAdvertisedShortcut&>(*this)); }
  void Accept(IMsiShortcutVisitor& visitor) const override {
    visitor.Visit(static_cast<const IMsiAdvertisedShortcut&>(*this));
  }
};

// The kinds live in MsiShortcut's identity map and count in its statistics.
template <>
struct RowTraits<MsiFileShortcut> : RowTraits<MsiShortcut> {};
template <>
struct RowTraits<MsiAdvertisedShortcut> : RowTraits<MsiShortcut> {};

// Lists make shortcuts by kind, read from the row.
template <>
std::unique_ptr<MsiShortcut> LoadListObject<MsiShortcut>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
