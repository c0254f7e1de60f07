// The program's keyed strings: "resource.xml", parsed once, looked up by key.
//
// The file's root is `resource`; each `string` child holds one entry, its
// key in the `name` attribute and its value as the element's text. It ships
// as binary XML and, like the catalogue, is opened via the resource-open
// hook:
//
//   if (const char16_t* dir = GetResourceString("storage_dir_name")) ...
//
// Parsing happens on the first lookup and the tree is never freed before
// exit, so returned pointers never dangle. Only that first use takes a lock;
// later lookups are read-only.
#pragma once

class xml_document;

class ResourceXml {
 public:
  // Null if "resource.xml" cannot be opened or yields no root element. A
  // tree that broke off partway is still kept, and the keys it got answer.
  static const xml_document* Instance();
  // Drops the document, so the next lookup reads "resource.xml" again.
  static void ResetForTesting();
};

// Value of the entry whose `name` matches `key` exactly (same case, same
// length; `key` is widened byte by byte before comparing); null if none.
const char16_t* GetResourceString(const char* key);
