// "resource.xml" read through the resource-open hook, and the keyed lookup.
#include "startup/resource_xml.h"

#include <memory>
#include <mutex>
#include <string>

#include "fs/i_file.h"
#include "fs/xml_document.h"
#include "startup/catalogue_loader.h"

namespace {

// Holds one parsed document behind a mutex and answers key lookups by walking the root's children.
// A lookup passes through Instance, which loads the document under the lock while the loaded flag
// is unset, then walks the tree with the lock released. A failed load sets the flag too, so the
// null document stands, without another try, until a reset.
struct ResourceXmlHolder {
  std::mutex mutex;
  bool loaded = false;
  std::unique_ptr<xml_document> document;
};

ResourceXmlHolder& TheResourceXml() {
  static ResourceXmlHolder holder;
  return holder;
}

std::unique_ptr<xml_document> LoadResourceXml() {
  std::unique_ptr<i_file> file(Common::OpenResource("resource.xml"));
  if (!file) return nullptr;
  auto document = std::make_unique<xml_document>();
  int line = 0, column = 0;
  document->Load(file.get(), &line, &column);
  if (document->root() == nullptr) return nullptr;
  return document;
}

}  // namespace

const xml_document* ResourceXml::Instance() {
  ResourceXmlHolder& holder = TheResourceXml();
  std::lock_guard lock(holder.mutex);
  if (!holder.loaded) {
    holder.document = LoadResourceXml();
    holder.loaded = true;
  }
  return holder.document.get();
}

void ResourceXml::ResetForTesting() {
  ResourceXmlHolder& holder = TheResourceXml();
  std::lock_guard lock(holder.mutex);
  holder.document.reset();
  holder.loaded = false;
}

const char16_t* GetResourceString(const char* key) {
  const xml_document* document = ResourceXml::Instance();
  if (document == nullptr || key == nullptr) return nullptr;
  std::u16string wide_key;
  // Without the cast a signed char 0xE9 would widen to 0xFFE9 rather than 0x00E9.
  for (const char* p = key; *p != '\0'; ++p) wide_key.push_back(static_cast<unsigned char>(*p));
  for (const xml_element* child : document->root()->children()) {
    if (!child->HasName("string")) continue;
    // The first match in document order wins, and its first text is the value: "head<b/>tail"
    // gives "head".
    const xml_attribute* name = child->FindAttribute("name");
    // The tree ends every text with a zero unit.
    if (name != nullptr && name->value() == wide_key) return child->texts().front().data();
  }
  return nullptr;
}
