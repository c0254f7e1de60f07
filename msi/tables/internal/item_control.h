// The shared part of the two control kinds that own a list of items (a
// radio-button group and its buttons, a combo box and its entries): the
// control is at once an iterator over its items, which it reads from the
// item table by its property's name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "msi/tables/msi_dialog.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"

namespace Msi {

// Group: the kind's interface (a control and an iterator of Item's
// interface). Item: the item row class, its table's column 0 the property.
template <class Group, class Item>
class ItemControl : public Group, public MsiControl {
 public:
  using ItemInterface = typename RowTraits<Item>::Interface;

  bool First() override {
    position_ = 0;
    valid_ = !items_.empty();
    return valid_;
  }
  void Next() override {
    if (!valid_) return;
    if (++position_ >= items_.size()) valid_ = false;
  }
  bool IsValid() override { return valid_; }
  // Null when not valid, or when the key's item is gone from the package.
  ItemInterface* Current() override {
    if (!valid_ || position_ >= items_.size() || Package() == nullptr) return nullptr;
    return Package()->template Lookup<Item>(items_[position_]);
  }
  // The control's property takes the item's value (and is registered for
  // saving); nothing when the package has no such property.
  void Select(ItemInterface* item) override {
    IMsiProperty* property = Property();
    if (property != nullptr && item != nullptr) property->SetValue(item->Value());
  }
  // The items' keys, in the order they were read.
  const std::vector<std::u16string>& ItemKeys() const { return items_; }

  void OnLoaded() override {
    LoadItems();
    First();
  }

 protected:
  explicit ItemControl(MsiPackage* package) : MsiControl(package) {}
  ItemControl(MsiPackage* package, IMsiDialog* dialog, const std::u16string& name, std::uint32_t type,
              IMsiProperty* property)
      : MsiControl(package, dialog, name, type) {
    if (property != nullptr) AssignText(kProperty, property->Name());
    LoadItems();
    First();
  }

 private:
  // Every item row of the control's property, in table order; none when the
  // package has no property of that name. An item whose key the package
  // holds already stays as it is, and the list names it.
  void LoadItems() {
    items_.clear();
    MsiPackage* package = Package();
    if (package == nullptr || package->GetProperty(PropertyName()) == nullptr) return;
    for (MsiRow* row : package->OwnedRows<typename RowTraits<Item>::Description>(0, PropertyName())) {
      auto item = std::make_unique<Item>(package);
      item->ReadRow(*row);
      item->OnLoaded();
      item->Unregister();
      items_.push_back(item->Key());
      package->Attach(item);
    }
  }

  std::vector<std::u16string> items_;
  std::size_t position_ = 0;
  bool valid_ = false;
};

}  // namespace Msi
