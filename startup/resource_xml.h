// The program's keyed strings: "resource.xml", parsed once, looked up by key.
//
// "resource.xml" holds a root `resource` whose `string` children each carry a
// `name` attribute (the key) and their value as text; it ships in binary XML
// and is opened through the resource-open hook like the catalogue:
//
//   if (const char16_t* dir = GetResourceString("storage_dir_name")) ...
//
// The document is read at the first lookup and kept until exit, so a
// returned text stays valid for the life of the process. First use is
// serialised; afterwards lookups only read.
#pragma once

class xml_document;

class ResourceXml {
 public:
  // The parsed document, or null when "resource.xml" could not be opened or
  // no root element could be built from it (a partly built tree is kept and
  // serves the keys it holds).
  static const xml_document* Instance();
  // Drops the document, so the next lookup reads "resource.xml" again.
  static void ResetForTesting();
};

// The text of the `string` element whose `name` equals `key` exactly (case
// and length; the key's bytes widened one by one), or null.
const char16_t* GetResourceString(const char* key);
