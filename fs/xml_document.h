// XML documents read into one small element tree, from text XML or from
// either binary form ("BXML" versions 1 and 2).
//
//   xml_document doc;
//   int line = 0, column = 0;
//   if (!doc.LoadBytes(data, size, &line, &column)) ... malformed at line:column ...
//   const xml_element* strings = doc.root();
//   const xml_element* first = strings->FindChild("string");
//
// The text reader knows the subset of XML the programs' files use: elements,
// attributes, character and entity references, comments, processing
// instructions, a DOCTYPE without internal subset, CDATA sections; white
// space in content is folded (one pending blank between tokens) unless
// xml:space="preserve". Texts and children interleave, so an element with n
// children has n + 1 texts; text 0 precedes child 0 and text i + 1 follows
// child i. A document nested deeper
// than kMaxXmlDepth, a length beyond the end of the input or a number longer
// than five bytes is refused.
//
// Each tree keeps what its elements hold (names, attribute, child and text
// arrays, values and texts) in one store of a few large chunks, owned by
// its root, so that the tree of a large document costs a few times the
// document and is freed in one go. Names, attributes, children and texts
// are handed out as views; they stay valid until the tree changes there or
// goes away. Every text and value is followed by a zero unit. An element
// made on its own (the constructor) is the root of a tree of its own; a
// child taken out of a tree (RemoveChild) takes what it holds into a store
// of its own, and one added (AddChild) brings what it holds into the tree's.
//
// The readers work on bytes; the two members that take or give file objects,
// `xml_document::Load` and `xml_element::DecodeBase64`, are defined beside
// `MemoryFile` (xml_file.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class i_file;
class MemoryFile;


inline constexpr std::size_t kMaxXmlDepth = 256;

class xml_store;

// One attribute of an element: its name and its value.
class xml_attribute {
 public:
  std::string_view name() const { return {name_, name_size_}; }
  std::u16string_view value() const { return {value_, value_size_}; }

 private:
  friend class xml_element;
  friend class xml_tree_builder;
  const char* name_;
  const char16_t* value_;
  std::uint32_t name_size_;
  std::uint32_t value_size_;
};

class xml_element {
 public:
  // The root of a tree of its own.
  explicit xml_element(std::string_view name);
  ~xml_element();
  xml_element(const xml_element&) = delete;
  xml_element& operator=(const xml_element&) = delete;

  std::string_view name() const { return {name_, name_size_}; }
  // In name order (byte by byte); a name occurs once.
  std::span<const xml_attribute> attributes() const { return {attributes_, attribute_count_}; }
  std::span<xml_element* const> children() const { return {children_, child_count_}; }
  // Always one more than the children.
  std::span<const std::u16string_view> texts() const { return {texts_, std::size_t{child_count_} + 1}; }
  xml_element* parent() const { return parent_; }

  // Case-sensitive lookup of a child by name; null if there is none.
  xml_element* FindChild(const char* name) const;
  // The attribute of that name, or null.
  const xml_attribute* FindAttribute(std::string_view name) const;
  std::u16string GetAttribute(const char* name, const std::u16string& fallback) const;
  // The value cut to the low byte of each unit and read as an unsigned
  // decimal number in 32 bits (blanks and a sign allowed in front; an
  // overflow gives 0xFFFFFFFF), or `fallback` when the attribute is absent.
  std::uint32_t GetAttributeNumber(const char* name, std::uint32_t fallback) const;
  bool HasName(const char* name) const { return std::string_view(name_, name_size_) == name; }
  // Inserts the child before text `position`, with a new empty text after it.
  void AddChild(std::size_t position, std::unique_ptr<xml_element> child);
  // The Base64 decoding of text 0 as a memory file, or null when it is not
  // Base64 (fs/xml_file.cpp).
  std::unique_ptr<MemoryFile> DecodeBase64() const;
  // The same bytes; false when text 0 is not Base64.
  bool DecodeBase64Bytes(std::vector<std::uint8_t>* bytes) const;

  // Building: false when the name is there already (the first value stays).
  bool AddAttribute(std::string_view name, std::u16string_view value);
  void AppendText(std::u16string_view text);
  // Appends a new child at the end and returns it.
  xml_element* AppendChild(std::string_view name);
  // Replaces text segment `index` (an index past the last one is ignored).
  void SetText(std::size_t index, std::u16string_view text);

  // A deep copy: same name, attributes and texts, copies of all children
  // (each linked to its new parent); the copy itself has no parent.
  std::unique_ptr<xml_element> Clone() const;
  // Takes `child` out and hands it back (null when it is not a child here).
  // The texts on both sides join into one, with one of two blanks meeting
  // there dropped, so that removing a child between two texts does not
  // leave a double blank behind.
  std::unique_ptr<xml_element> RemoveChild(const xml_element* child);

 private:
  friend class xml_tree_builder;
  xml_element(xml_store* store, std::string_view name, xml_element* parent);
  // Makes room for `children` children and their texts in arrays of the
  // element's own.
  void Reserve(std::uint32_t children);
  // Moves what the subtree holds into `target`; with `release`, the blocks
  // it leaves are given back to the store they were in.
  void MoveSubtreeTo(xml_store* target, bool release);
  void MoveTo(xml_store* target, bool release);

  xml_store* store_;
  xml_element* parent_;
  const char* name_;
  xml_attribute* attributes_ = nullptr;
  xml_element** children_ = nullptr;
  std::u16string_view* texts_;
  std::uint32_t name_size_;
  std::uint32_t attribute_count_ = 0;
  std::uint32_t attribute_capacity_ = 0;
  std::uint32_t child_count_ = 0;
  // The room of children_, and of texts_ less one; 0 while the element
  // shares the one empty text of every element without arrays.
  std::uint32_t child_capacity_ = 0;
  bool owns_arrays_ = false;
  bool owns_store_ = false;
};

class xml_document {
 public:
  // Parses the file's whole content; succeeds only if it is one element and
  // the file reports no error afterwards (fs/xml_file.cpp).
  bool Load(i_file* file, int* line, int* column);
  // True when the bytes are one element. The tree holds what was built even
  // on failure; *line and *column tell where reading stopped (for binary XML:
  // line 1 and the byte offset plus 1).
  bool LoadBytes(const std::uint8_t* data, std::size_t size, int* line, int* column);
  xml_element* root() const { return root_.get(); }
  void SetRoot(std::unique_ptr<xml_element> root) { root_ = std::move(root); }

 private:
  std::unique_ptr<xml_element> root_;
};

// The events the binary readers replay.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface() = default;
  virtual void reset() = 0;
  virtual void nothing() {}
  virtual void start_element(const std::string& name) = 0;
  virtual void end_element() = 0;
  virtual void attribute(const std::string& name, const std::u16string& value) = 0;
  virtual void text(const std::u16string& text) = 0;
  virtual void raw(const std::string& bytes) = 0;
};

// Builds a document's tree from reader events.
class binary_reader : public xml_reader_interface {
 public:
  explicit binary_reader(xml_document* document) : document_(document) {}
  void reset() override;
  void start_element(const std::string& name) override;
  void end_element() override;
  void attribute(const std::string& name, const std::u16string& value) override;
  void text(const std::u16string& text) override;
  void raw(const std::string&) override {}

 private:
  xml_document* document_;
  xml_element* current_ = nullptr;
};

// The binary readers over the bytes after the 6-byte header.
class xml_reader_core {
 public:
  xml_reader_core(const std::uint8_t* data, std::size_t size, xml_reader_interface* sink)
      : data_(data), size_(size), sink_(sink) {}
  virtual ~xml_reader_core() = default;
  // Reads one element; false when none was read or the input is malformed.
  virtual bool read(std::size_t depth) = 0;
  bool failed() const { return failed_; }
  std::size_t position() const { return position_; }

  // A number of up to five 7-bit groups, least significant first; a sixth
  // group, bits beyond 32 or the end of the input fail the read.
  std::uint32_t read_varuint();

 protected:
  bool read_byte(std::uint8_t* byte);
  // A name reference: a known id, or a new id followed by its name.
  bool read_name(std::uint32_t id, std::string* name);
  bool read_bytes(std::uint32_t count, std::string* bytes);
  bool read_utf8(std::uint32_t count, std::u16string* text);
  void fail() { failed_ = true; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool failed_ = false;
  xml_reader_interface* sink_;
  std::map<std::uint32_t, std::string> names_;
};

class xml_reader_binary_old : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool read(std::size_t depth) override;
};

class xml_reader_binary_new : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool read(std::size_t depth) override;

 private:
  bool read_element(std::uint32_t id, std::size_t depth);
  bool read_content_item();
};
