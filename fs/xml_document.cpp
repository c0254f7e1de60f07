// The text scanner and tree builder, the two binary readers, and the tree.
#include "fs/xml_document.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/base64.h"
#include "platform/base/digit_run.h"
#include "platform/base/utf.h"

namespace {

// --- strict UTF-8 ----------------------------------------------------------

bool IsAllowedControl(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r'; }

// Decodes one character at *pos; false for anything the strict rules refuse.
bool DecodeStrict(const std::uint8_t* data, std::size_t size, std::size_t* pos, char32_t* out) {
  // Callers pass a position inside the input. Both *pos and *out are written on success alone, so
  // a refused character leaves the position on its first byte.
  std::uint8_t b = data[*pos];
  if (b < 0x80) {
    if (b < 0x20 && !IsAllowedControl(b)) return false;
    *out = b;
    ++*pos;
    return true;
  }
  int length;
  char32_t cp;
  // 0xC0 and 0xC1 are left out of the two-byte range because they could only spell values below
  // 0x80: C1 81 would be a second way to write 'A'.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    cp = b & 0x07;
  } else {
    // Stray continuation bytes (0x80 to 0xBF) end up here, as do 0xC0, 0xC1 and everything from
    // 0xF5 up.
    return false;
  }
  // A sequence cut off by the end of the input is refused here, before the loop reads its
  // continuation bytes.
  if (*pos + length > size) return false;
  for (int i = 1; i < length; ++i) {
    std::uint8_t c = data[*pos + i];
    if ((c & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits. For E2 82 AC, cp starts as 2, becomes 0x82, then
    // 0x20AC, the euro sign.
    cp = (cp << 6) | (c & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms or values past the Unicode range: E0 80
  // 80 decodes to 0 and F4 90 80 80 to 0x110000, and both are refused here.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
  // Surrogates are halves of UTF-16 pairs, not characters; letting one through would put an
  // unpaired unit into the tree's UTF-16 text.
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  *out = cp;
  *pos += length;
  return true;
}

// Appends to `out` without clearing it. When a character is refused, those before it have already
// been appended, so a caller that wants nothing on failure must decode into a string of its own.
bool DecodeAll(const std::uint8_t* data, std::size_t size, std::u16string* out) {
  std::size_t pos = 0;
  while (pos < size) {
    char32_t cp;
    if (!DecodeStrict(data, size, &pos, &cp)) return false;
    platform::AppendUtf16(out, cp);
  }
  return true;
}

}  // namespace

// --- the store ----------------------------------------------------------------

// What one tree's elements hold, in chunks that grow to 1 MiB. Blocks are
// given back (a text replaced, a child taken out) to free lists of their
// size, so a tree changed again and again does not grow; blocks above 4 KiB
// are heap blocks of their own. Names are kept once each, for the store's
// life.
class xml_store {
 public:
  xml_store() = default;
  ~xml_store() {
    // Nothing in the store has a destructor to run: names, texts and arrays go with their chunks,
    // so no view or array pointer into the store may be used after this.
    for (char* chunk : chunks_) ::operator delete(chunk);
    while (big_ != nullptr) {
      Big* next = big_->next;
      ::operator delete(big_);
      big_ = next;
    }
  }
  xml_store(const xml_store&) = delete;
  xml_store& operator=(const xml_store&) = delete;

  // At least `bytes`, aligned for pointers.
  void* Allocate(std::size_t bytes) {
    // Free rounds its size the same way, so a block returns to the list it can be reused from as
    // long as the caller passes the size it asked for.
    const std::size_t size = Rounded(bytes);
    if (size > kSmallMost) {
      // The list links sit directly in front of the memory handed out; Free finds them again by
      // stepping back one Big from the block.
      auto* big = static_cast<Big*>(::operator new(sizeof(Big) + size));
      big->prev = nullptr;
      big->next = big_;
      if (big_ != nullptr) big_->prev = big;
      big_ = big;
      return big + 1;
    }
    // Free lists are indexed by size in units of 8 bytes: a 20-byte request rounds to 24 and looks
    // in list 3.
    if (free_ != nullptr && free_[size / 8] != nullptr) {
      void* block = free_[size / 8];
      // A free block's first bytes hold the pointer to the next free block of its size, so taking
      // the head means reading the link before the caller overwrites it.
      free_[size / 8] = *static_cast<void**>(block);
      return block;
    }
    if (static_cast<std::size_t>(end_ - next_) < size) {
      chunk_size_ = std::min<std::size_t>(chunk_size_ * 2, kMostChunk);
      auto* chunk = static_cast<char*>(::operator new(chunk_size_));
      chunks_.push_back(chunk);
      next_ = chunk;
      end_ = chunk + chunk_size_;
    }
    void* block = next_;
    next_ += size;
    return block;
  }

  // A block of `bytes` that Allocate gave.
  void Free(void* block, std::size_t bytes) {
    // `bytes` must round to the size that was allocated. A wrong size would put the block on a
    // list whose users expect more room than it has, or mistake a small block for one with links
    // in front.
    const std::size_t size = Rounded(bytes);
    if (size > kSmallMost) {
      Big* big = static_cast<Big*>(block) - 1;
      if (big->prev != nullptr) {
        big->prev->next = big->next;
      } else {
        // A null `prev` marks the head of the list, so the head pointer itself moves on.
        big_ = big->next;
      }
      if (big->next != nullptr) big->next->prev = big->prev;
      ::operator delete(big);
      return;
    }
    // The table comes into being with the first small block given back; until then Allocate sees a
    // null table and skips the lists. Index 4096 / 8 = 512 is the last one used, hence the extra
    // entry.
    if (free_ == nullptr) free_ = std::make_unique<void*[]>(kSmallMost / 8 + 1);
    *static_cast<void**>(block) = free_[size / 8];
    free_[size / 8] = block;
  }

  template <typename T>
  T* AllocateArray(std::size_t count) {
    // The memory is raw and no constructors run; the caller must fill the slots before reading
    // them.
    return static_cast<T*>(Allocate(count * sizeof(T)));
  }

  // The store's one copy of `name`, ended by a zero.
  const char* Intern(std::string_view name) {
    // The slot count starts at 64 and doubles, so it stays a power of two and `hash & mask` is a
    // valid index.
    if (names_.empty()) names_.assign(64, Name{});
    const std::uint64_t hash = Hash(name);
    std::size_t mask = names_.size() - 1;
    // Linear probing: a name lies somewhere between its home slot and the next empty one. The
    // table is kept at most half full, so an empty slot exists and the loop ends.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Name& slot = names_[at];
      if (slot.text == nullptr) break;
      // The hash and size checks are cheap filters; the byte comparison decides, because the hash
      // skips the middle of long names. One copy per name means that, within one store, equal
      // pointers are equal names.
      if (slot.hash == hash && slot.size == name.size() && std::memcmp(slot.text, name.data(), name.size()) == 0) {
        return slot.text;
      }
    }
    auto* copy = static_cast<char*>(Allocate(name.size() + 1));
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    // Growth happens once more than half of the slots would be taken: with 64 slots the 33rd name
    // gives 66 > 64, and the table goes to 128.
    if (++name_count_ * 2 > names_.size()) {
      std::vector<Name> old(names_.size() * 2, Name{});
      old.swap(names_);
      mask = names_.size() - 1;
      // Home slots depend on the mask, so after doubling the old entries are placed anew instead
      // of being copied across by index.
      for (const Name& n : old) {
        if (n.text != nullptr) Place(n, mask);
      }
    }
    // The new name goes in after any growth, with the mask that matches the current table.
    Place(Name{copy, name.size(), hash}, mask);
    return copy;
  }

  // A copy of `text` with a zero unit after it; the empty text and the one
  // blank, the most common texts between elements, are shared.
  std::u16string_view CopyText(std::u16string_view text) {
    // The shared texts cost no memory. FreeText recognises them by address, so a view given back
    // to it must still carry the pointer returned here.
    if (text.empty()) return {kEmptyText, 0};
    if (text.size() == 1 && text[0] == u' ') return {kBlankText, 1};
    auto* copy = AllocateArray<char16_t>(text.size() + 1);
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = u'\0';
    return {copy, text.size()};
  }
  void FreeText(std::u16string_view text) {
    if (text.data() == kEmptyText || text.data() == kBlankText) return;
    // The size is rebuilt from the view, with one unit for the closing zero as in CopyText; a view
    // that was shortened after copying must not be passed in.
    Free(const_cast<char16_t*>(text.data()), (text.size() + 1) * sizeof(char16_t));
  }

  static constexpr char16_t kEmptyText[1] = {u'\0'};
  static constexpr char16_t kBlankText[2] = {u' ', u'\0'};

 private:
  // Largest rounded size served from chunks and free lists; the free table's length is derived
  // from it.
  static constexpr std::size_t kSmallMost = 4096;
  static constexpr std::size_t kMostChunk = 1 << 20;
  // Links in front of a heap block. The list is doubly linked so that Free can take out a block
  // without searching for it.
  struct Big {
    Big* prev;
    Big* next;
  };
  // One slot of the name table; a null `text` marks it empty. The hash is kept so that growing
  // need not compute it again.
  struct Name {
    const char* text = nullptr;
    std::size_t size = 0;
    std::uint64_t hash = 0;
  };

  // Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16. Zero becomes 8, because even an empty
  // block must have room for a free-list link.
  static std::size_t Rounded(std::size_t bytes) { return bytes == 0 ? 8 : (bytes + 7) & ~std::size_t{7}; }
  // Names are short: their first and last eight bytes, and the length.
  static std::uint64_t Hash(std::string_view name) {
    // Names of up to eight bytes leave `last` at zero. For ten bytes the two windows are bytes 0
    // to 7 and 2 to 9, so they overlap; beyond sixteen bytes the middle is not hashed at all.
    std::uint64_t first = 0, last = 0;
    std::memcpy(&first, name.data(), std::min<std::size_t>(name.size(), 8));
    if (name.size() > 8) std::memcpy(&last, name.data() + name.size() - 8, 8);
    std::uint64_t h = (first * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full) ^ name.size();  // not a line tag
    // The table index uses the low bits, so the better mixed high bits are folded down into them.
    return h ^ (h >> 29);
  }
  // For a name known to be absent and a table known to have an empty slot; Intern sees to both.
  void Place(const Name& name, std::size_t mask) {
    std::size_t at = name.hash & mask;
    while (names_[at].text != nullptr) at = (at + 1) & mask;
    names_[at] = name;
  }

  // Chunks are kept until the store goes; a block given back returns to a free list, not to its
  // chunk.
  std::vector<char*> chunks_;
  // The unused part of the newest chunk runs from next_ to end_.
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunk_size_ = 512;
  Big* big_ = nullptr;
  std::unique_ptr<void*[]> free_;
  std::vector<Name> names_;
  // Number of occupied slots in names_, compared with the table's size to decide on growth.
  std::size_t name_count_ = 0;
};

namespace {

// The texts of every element without arrays of its own: one empty text.
const std::u16string_view kNoTexts[1] = {std::u16string_view(xml_store::kEmptyText, 0)};

// Elements and attributes keep their sizes in 32 bits, so a longer name or value throws instead of
// being cut.
std::uint32_t Size32(std::size_t size) {
  if (size > 0xFFFFFFFFu) throw std::length_error("XML name or value too long");
  return static_cast<std::uint32_t>(size);
}

// An element's child array and its texts share one block: room for
// `capacity` children, then for the text before each and the one after the
// last.
std::size_t ChildBlockSize(std::size_t capacity) {
  // With 8-byte pointers and 16-byte views, room for four children takes 4 * 8 + 5 * 16 = 112
  // bytes. Allocation and release both derive the size from the capacity, so the recorded capacity
  // must match the block.
  return capacity * sizeof(xml_element*) + (capacity + 1) * sizeof(std::u16string_view);
}

}  // namespace

// --- the tree ---------------------------------------------------------------

xml_element::xml_element(std::string_view name)
    : store_(new xml_store),
      parent_(nullptr),
      name_(nullptr),
      texts_(const_cast<std::u16string_view*>(kNoTexts)),
      name_size_(0),
      owns_store_(true) {
  // When a constructor throws, the destructor does not run, so the new store has to be deleted
  // here if the name is too long or cannot be stored.
  try {
    name_size_ = Size32(name.size());
    name_ = store_->Intern(name);
  } catch (...) {
    delete store_;
    throw;
  }
}

// Makes an element that shares its parent's store and does not own it. It is not yet listed among
// the parent's children; AppendChild and the tree builder do that themselves.
xml_element::xml_element(xml_store* store, std::string_view name, xml_element* parent)
    : store_(store),
      parent_(parent),
      name_(store->Intern(name)),
      texts_(const_cast<std::u16string_view*>(kNoTexts)),
      name_size_(Size32(name.size())) {}

xml_element::~xml_element() {
  // Children are deleted from a list of our own rather than by recursion,
  // which a deep tree would take past the stack. What they hold goes with
  // the store.
  if (child_count_ != 0) {
    // The list takes over the direct children first, and the count is then cleared. The arrays it
    // is copied from stay readable because the store outlives the loop.
    std::vector<xml_element*> doomed(children_, children_ + child_count_);
    child_count_ = 0;
    while (!doomed.empty()) {
      xml_element* e = doomed.back();
      doomed.pop_back();
      doomed.insert(doomed.end(), e->children_, e->children_ + e->child_count_);
      // With its count at zero, the nested destructor finds no children and returns at once; its
      // children are already on the list.
      e->child_count_ = 0;
      delete e;
    }
  }
  // An element that shares its parent's store leaves it alone. The root deletes it last, after the
  // elements whose arrays lie in it.
  if (owns_store_) delete store_;
}

// Makes sure of arrays that belong to this element, with room for `children`. Even Reserve(0)
// allocates when the element still points at the shared kNoTexts, which must not be written to;
// SetText and AppendText depend on that.
void xml_element::Reserve(std::uint32_t children) {
  if (owns_arrays_ && children <= child_capacity_) return;
  // First arrays get exactly the room asked for, later ones at least double. Adding children one
  // at a time gives capacities 1, 2, 4, 8.
  std::uint32_t capacity = std::max(children, owns_arrays_ ? child_capacity_ * 2 : 0u);
  if (capacity > children && capacity < 4) capacity = 4;
  auto* block = static_cast<char*>(store_->Allocate(ChildBlockSize(capacity)));
  auto* kids = reinterpret_cast<xml_element**>(block);
  auto* texts = reinterpret_cast<std::u16string_view*>(block + capacity * sizeof(xml_element*));
  std::copy(children_, children_ + child_count_, kids);
  // There is one text more than there are children, and the shared kNoTexts supplies it when no
  // arrays exist yet. The views are copied, not the characters, so the texts stay where they are
  // in the store.
  std::copy(texts_, texts_ + child_count_ + 1, texts);
  // Slots not yet in use hold the shared empty text instead of raw memory.
  for (std::uint32_t i = child_count_ + 1; i <= capacity; ++i) texts[i] = kNoTexts[0];
  if (owns_arrays_) {
    // The children pointer is the start of the joint block, so this releases the texts array as
    // well; the old capacity gives its size.
    store_->Free(children_, ChildBlockSize(child_capacity_));
  }
  children_ = kids;
  texts_ = texts;
  child_capacity_ = capacity;
  owns_arrays_ = true;
}

// Looks at direct children only and returns the first match in document order, or null.
xml_element* xml_element::FindChild(const char* name) const {
  const std::string_view wanted(name);
  for (xml_element* child : children()) {
    if (child->name() == wanted) return child;
  }
  return nullptr;
}

// A binary search, which relies on the attributes being sorted by name; both AddAttribute and the
// builder's CloseAttributes keep that order.
const xml_attribute* xml_element::FindAttribute(std::string_view name) const {
  const xml_attribute* begin = attributes_;
  const xml_attribute* end = begin + attribute_count_;
  const xml_attribute* at =
      std::lower_bound(begin, end, name, [](const xml_attribute& a, std::string_view n) { return a.name() < n; });
  return at != end && at->name() == name ? at : nullptr;
}

// The fallback stands in for a missing attribute; one that is present but empty gives the empty
// string.
std::u16string xml_element::GetAttribute(const char* name, const std::u16string& fallback) const {
  const xml_attribute* a = FindAttribute(name);
  return a == nullptr ? fallback : std::u16string(a->value());
}

std::uint32_t xml_element::GetAttributeNumber(const char* name, std::uint32_t fallback) const {
  const xml_attribute* a = FindAttribute(name);
  if (a == nullptr) return fallback;
  // strtoul's reading, in 32 bits: blanks, a sign, decimal digits; an
  // overflow saturates; a minus negates in unsigned arithmetic.
  const std::u16string_view text = a->value();
  std::size_t i = 0;
  auto low = [&](std::size_t k) { return static_cast<unsigned char>(text[k] & 0xFF); };
  while (i < text.size() && (low(i) == ' ' || (low(i) >= '\t' && low(i) <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (low(i) == '+' || low(i) == '-')) {
    negative = low(i) == '-';
    ++i;
  }
  std::string digits;
  // Collecting stops at the first character that is not a digit, so "12px" is read as 12.
  for (; i < text.size() && low(i) >= '0' && low(i) <= '9'; ++i) digits.push_back(static_cast<char>(low(i)));
  platform::DigitRun run = platform::ReadDigitRun(std::string_view(digits), 0xFFFFFFFFu);
  // Tested before the sign is applied, so a number too large for 32 bits gives 0xFFFFFFFF with or
  // without a minus.
  if (run.overflow) return 0xFFFFFFFFu;
  auto value = static_cast<std::uint32_t>(run.value);
  // Unsigned negation wraps: "-1" gives 0xFFFFFFFF and "-2" gives 0xFFFFFFFE.
  return negative ? 0u - value : value;
}

// Moves what this one element holds into `target`; its children are left to MoveSubtreeTo. With
// `release` the old blocks go back to the source store, which is worth doing when that store lives
// on; without it they wait for the store's deletion.
void xml_element::MoveTo(xml_store* target, bool release) {
  xml_store* source = store_;
  // The old name stays in the source store, since interned names are not given back.
  name_ = target->Intern(name());
  if (attribute_capacity_ != 0) {
    auto* moved = target->AllocateArray<xml_attribute>(attribute_count_);
    for (std::uint32_t i = 0; i < attribute_count_; ++i) {
      const xml_attribute& a = attributes_[i];
      // Copies the sizes along with the pointers; the pointers are then replaced by ones into the
      // target store.
      moved[i] = a;
      moved[i].name_ = target->Intern(a.name());
      moved[i].value_ = target->CopyText(a.value()).data();
      // Released only after the copy above has been made from it.
      if (release) source->FreeText(a.value());
    }
    if (release) source->Free(attributes_, attribute_capacity_ * sizeof(xml_attribute));
    attributes_ = moved;
    attribute_capacity_ = attribute_count_;
  }
  if (owns_arrays_) {
    xml_element** old_children = children_;
    std::u16string_view* old_texts = texts_;
    const std::uint32_t old_capacity = child_capacity_;
    // Clearing the flag makes Reserve build new arrays and keeps it from freeing the old block,
    // which belongs to the source store.
    owns_arrays_ = false;
    children_ = nullptr;
    texts_ = const_cast<std::u16string_view*>(kNoTexts);
    child_capacity_ = 0;
    // Reserve allocates from store_, so the switch has to come before that call.
    store_ = target;
    const std::uint32_t count = child_count_;
    // With the count at zero, Reserve carries over just the shared empty text; the real children
    // and texts are filled in below from the saved pointers.
    child_count_ = 0;
    Reserve(count);
    std::copy(old_children, old_children + count, children_);
    // Runs to `count` inclusive because of the text after the last child.
    for (std::uint32_t i = 0; i <= count; ++i) {
      texts_[i] = target->CopyText(old_texts[i]);
      if (release) source->FreeText(old_texts[i]);
    }
    child_count_ = count;
    if (release) {
      source->Free(old_children, ChildBlockSize(old_capacity));
    }
  }
  store_ = target;
}

// Uses a list instead of recursion, so depth does not use up the stack. Elements are heap objects
// outside the store, and pointers to them stay valid while their contents move.
void xml_element::MoveSubtreeTo(xml_store* target, bool release) {
  std::vector<xml_element*> pending{this};
  while (!pending.empty()) {
    xml_element* e = pending.back();
    pending.pop_back();
    e->MoveTo(target, release);
    pending.insert(pending.end(), e->children_, e->children_ + e->child_count_);
  }
}

void xml_element::AddChild(std::size_t position, std::unique_ptr<xml_element> child) {
  if (position > child_count_) position = child_count_;
  // Comes first because it can throw; at this point neither tree has been changed.
  Reserve(child_count_ + 1);
  if (child->store_ != store_) {
    // The child is the root of a tree of its own, whose store goes once
    // what it holds is here.
    xml_store* old = child->owns_store_ ? child->store_ : nullptr;
    // No need to release block by block: the child's old store is deleted as a whole just below.
    child->MoveSubtreeTo(store_, false);
    child->owns_store_ = false;
    delete old;
  }
  // Shifts from the back because source and destination overlap.
  std::copy_backward(children_ + position, children_ + child_count_, children_ + child_count_ + 1);
  // The text before the insertion point stays in front of the new child, and an empty text follows
  // it. Inserting X at 1 into t0 A t1 B t2 gives t0 A t1 X "" B t2.
  std::copy_backward(texts_ + position + 1, texts_ + child_count_ + 1, texts_ + child_count_ + 2);
  texts_[position + 1] = kNoTexts[0];
  child->parent_ = this;
  children_[position] = child.release();
  ++child_count_;
}

// Reserving before the element is created leaves nothing that can throw between `new` and the link
// into children_, so the element cannot leak. The former last text becomes the text before the new
// child.
xml_element* xml_element::AppendChild(std::string_view name) {
  Reserve(child_count_ + 1);
  auto* child = new xml_element(store_, name, this);
  children_[child_count_] = child;
  texts_[child_count_ + 1] = kNoTexts[0];
  ++child_count_;
  return child;
}

// Adds to the text after the last child, or to the sole text of an element without children. The
// whole text is copied on each call, so many small pieces cost more than one large one.
void xml_element::AppendText(std::u16string_view text) {
  if (text.empty()) return;
  // Asks for no additional room; it replaces the shared empty text by a slot that may be written.
  Reserve(child_count_);
  std::u16string_view& last = texts_[child_count_];
  std::u16string joined(last);
  joined += text;
  const std::u16string_view old = last;
  last = store_->CopyText(joined);
  // The old text is given back after its replacement is in place, so a failed allocation leaves
  // the element as it was.
  store_->FreeText(old);
}

// Index i is the text before child i, and child_count_ is the text after the last child; larger
// indexes are ignored.
void xml_element::SetText(std::size_t index, std::u16string_view text) {
  if (index > child_count_) return;
  Reserve(child_count_);
  const std::u16string_view old = texts_[index];
  texts_[index] = store_->CopyText(text);
  // Freed last, so `text` may be a view of the very text being replaced.
  store_->FreeText(old);
}

// The copy is a root with its own store and shares nothing with this tree. Elements wait as pairs
// of source and copy, which avoids recursion.
std::unique_ptr<xml_element> xml_element::Clone() const {
  auto copy = std::make_unique<xml_element>(name());
  std::vector<std::pair<const xml_element*, xml_element*>> pending{{this, copy.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    for (const xml_attribute& a : from->attributes()) to->AddAttribute(a.name(), a.value());
    // Without arrays of its own an element has no children and only the shared empty text, which a
    // new element has already.
    if (!from->owns_arrays_) continue;
    to->Reserve(from->child_count_);
    for (std::uint32_t i = 0; i < from->child_count_; ++i) {
      pending.emplace_back(from->children_[i], to->AppendChild(from->children_[i]->name()));
    }
    // Done after the children are appended, because AppendChild resets the slot after each one.
    // Those slots hold the shared empty text, so there is nothing to free before overwriting them.
    for (std::uint32_t i = 0; i <= from->child_count_; ++i) to->texts_[i] = to->store_->CopyText(from->texts_[i]);
  }
  return copy;
}

// Takes out a direct child and returns it as the root of a tree with its own store, or null when
// `child` is not one of this element's children.
std::unique_ptr<xml_element> xml_element::RemoveChild(const xml_element* child) {
  std::size_t index = 0;
  while (index < child_count_ && children_[index] != child) ++index;
  if (index == child_count_) return nullptr;
  std::u16string before(texts_[index]);
  std::u16string after(texts_[index + 1]);
  // Keeps the join from leaving a doubled or trailing blank: "a " and " b" become "a b", and "a "
  // before nothing becomes "a".
  if (!before.empty() && before.back() == u' ' && (after.empty() || after.front() == u' ')) {
    before.pop_back();
  } else if (index == 0 && before.empty() && !after.empty() && after.front() == u' ') {
    after.erase(0, 1);
  }
  // What may fail comes before the tree changes.
  const std::u16string_view joined = store_->CopyText(before + after);
  auto fresh = std::make_unique<xml_store>();
  xml_element* taken = children_[index];
  store_->FreeText(texts_[index]);
  store_->FreeText(texts_[index + 1]);
  texts_[index] = joined;
  std::copy(children_ + index + 1, children_ + child_count_, children_ + index);
  // The two texts around the child have become one, so later texts move down by one. Removing the
  // second of three children turns t0 t1 t2 t3 into t0, t1+t2, t3.
  std::copy(texts_ + index + 2, texts_ + child_count_ + 1, texts_ + index + 1);
  --child_count_;
  texts_[child_count_ + 1] = kNoTexts[0];
  std::unique_ptr<xml_element> removed(taken);
  removed->parent_ = nullptr;
  try {
    // The blocks are released one by one, because the store they come from stays with the
    // remaining tree and can reuse them.
    removed->MoveSubtreeTo(fresh.get(), true);
  } catch (...) {
    // Whatever moved is in the new store, which goes with the element.
    if (removed->store_ == fresh.get()) {
      removed->owns_store_ = true;
      fresh.release();
    }
    throw;
  }
  // From here the removed element deletes the store itself, so the unique_ptr must let go of it.
  removed->owns_store_ = true;
  fresh.release();
  return removed;
}

// Inserts at the sorted position. A name already present returns false and keeps its old value.
bool xml_element::AddAttribute(std::string_view name, std::u16string_view value) {
  xml_attribute* end = attributes_ + attribute_count_;
  xml_attribute* at =
      std::lower_bound(attributes_, end, name, [](const xml_attribute& a, std::string_view n) { return a.name() < n; });
  if (at != end && at->name() == name) return false;
  // Kept as an index because growing the array would leave the pointer dangling.
  const auto index = static_cast<std::size_t>(at - attributes_);
  xml_attribute added;
  added.name_size_ = Size32(name.size());
  added.value_size_ = Size32(value.size());
  if (attribute_count_ == attribute_capacity_) {
    // Grows to 4 and then doubles. An array the text builder made to measure for 3 attributes goes
    // to 6.
    const std::uint32_t capacity = std::max<std::uint32_t>(4, attribute_capacity_ * 2);
    auto* grown = store_->AllocateArray<xml_attribute>(capacity);
    std::copy(attributes_, attributes_ + attribute_count_, grown);
    if (attribute_capacity_ != 0) store_->Free(attributes_, attribute_capacity_ * sizeof(xml_attribute));
    attributes_ = grown;
    attribute_capacity_ = capacity;
  }
  // Name and value are stored before anything is shifted, so if either allocation throws, the
  // existing attributes are intact.
  added.name_ = store_->Intern(name);
  added.value_ = store_->CopyText(value).data();
  std::copy_backward(attributes_ + index, attributes_ + attribute_count_, attributes_ + attribute_count_ + 1);
  attributes_[index] = added;
  ++attribute_count_;
  return true;
}

// Decodes the text before the first child. The buffer starts at the capacity computed for the
// text's length and is cut to what was decoded; on failure it is left empty.
bool xml_element::DecodeBase64Bytes(std::vector<std::uint8_t>* bytes) const {
  const std::u16string_view text = texts_[0];
  bytes->assign(Common::Base64DecodedCapacity(text.size()), 0);
  std::uint8_t* end = Base64DecodeText(bytes->data(), text.data(), text.data() + text.size());
  if (end == nullptr) {
    bytes->clear();
    return false;
  }
  bytes->resize(static_cast<std::size_t>(end - bytes->data()));
  return true;
}

// --- the text reader's builder ------------------------------------------------

// Builds the text reader's tree straight into the root's store. The
// attributes, children and texts of the elements being read wait on stacks
// and go into arrays of just their size when the element's tag or content
// ends, whether it ended well or not, so the tree holds what was read.
class xml_tree_builder {
 public:
  explicit xml_tree_builder(xml_element* root) : store_(root->store_) {}
  ~xml_tree_builder() {
    // Only an exception leaves elements here: they are in no tree yet.
    for (xml_element* e : children_) delete e;
  }
  xml_tree_builder(const xml_tree_builder&) = delete;
  xml_tree_builder& operator=(const xml_tree_builder&) = delete;

  // The text being read for the innermost open element.
  std::u16string& text() { return text_; }
  // The value being read for the next attribute.
  std::u16string& value() { return value_; }

  // A mark on the shared stack, taken before an element's attributes are read and then passed to
  // AddAttribute and CloseAttributes.
  std::size_t OpenAttributes() const { return attributes_.size(); }
  // False when the element has an attribute of that name already.
  bool AddAttribute(std::size_t open, std::string_view name) {
    // Interning first lets the duplicate checks compare pointers instead of characters.
    const char* interned = store_->Intern(name);
    if (attributes_.size() - open < kScanMost) {
      for (std::size_t i = open; i < attributes_.size(); ++i) {
        if (attributes_[i].name_ == interned) return false;
      }
    } else {
      // The set is filled when the 17th attribute arrives, with the 16 already read; after that
      // each name costs one lookup.
      if (seen_.empty()) {
        for (std::size_t i = open; i < attributes_.size(); ++i) seen_.insert(attributes_[i].name_);
      }
      if (!seen_.insert(interned).second) return false;
    }
    xml_attribute a;
    a.name_ = interned;
    a.name_size_ = Size32(name.size());
    // The value is whatever the reader left in value(), so that buffer has to be complete before
    // the call.
    a.value_size_ = Size32(value_.size());
    a.value_ = store_->CopyText(value_).data();
    attributes_.push_back(a);
    return true;
  }
  // The attributes added since `open` become the element's, in name order.
  void CloseAttributes(xml_element* e, std::size_t open) {
    // Has to happen even when there is nothing to store: names left over would count as duplicates
    // in the next element.
    seen_.clear();
    const std::size_t count = attributes_.size() - open;
    if (count == 0) return;
    // FindAttribute searches by halves and needs this order.
    std::sort(attributes_.begin() + static_cast<std::ptrdiff_t>(open), attributes_.end(),
              [](const xml_attribute& a, const xml_attribute& b) { return a.name() < b.name(); });
    e->attributes_ = store_->AllocateArray<xml_attribute>(count);
    std::copy(attributes_.begin() + static_cast<std::ptrdiff_t>(open), attributes_.end(), e->attributes_);
    // Capacity equals count because the array was made to measure; the recorded capacity is what
    // later gives the size to free.
    e->attribute_count_ = e->attribute_capacity_ = static_cast<std::uint32_t>(count);
    attributes_.resize(open);
  }

  // Heights of the two stacks when an element's content begins; everything above them at its end
  // belongs to that element.
  struct Open {
    std::size_t children;
    std::size_t texts;
  };
  Open OpenContent() const { return {children_.size(), texts_.size()}; }
  // A new child of the open element; the text before it is done.
  xml_element* AddChild(xml_element* parent, std::string_view name) {
    // Storing the text here empties the buffer for the child. It also keeps the pairing: each
    // child on the stack has its preceding text on the other.
    EndText();
    // The slot is made before the element, so a failing push_back cannot leak it. If `new` throws,
    // the null left behind is harmless to the destructor's delete.
    children_.push_back(nullptr);
    xml_element* child = new xml_element(store_, name, parent);
    children_.back() = child;
    return child;
  }
  // The children and texts since `open` become the element's.
  void CloseContent(xml_element* e, const Open& open) {
    // Stores the text after the last child, which makes one text more than there are children.
    EndText();
    const std::size_t count = children_.size() - open.children;
    // An element with neither children nor text keeps pointing at the shared empty text and needs
    // no block.
    if (count == 0 && texts_.back().empty()) {
      texts_.pop_back();
      return;
    }
    const auto capacity = Size32(count);
    auto* block = static_cast<char*>(store_->Allocate(ChildBlockSize(count)));
    e->children_ = reinterpret_cast<xml_element**>(block);
    e->texts_ = reinterpret_cast<std::u16string_view*>(block + count * sizeof(xml_element*));
    std::copy(children_.begin() + static_cast<std::ptrdiff_t>(open.children), children_.end(), e->children_);
    std::copy(texts_.begin() + static_cast<std::ptrdiff_t>(open.texts), texts_.end(), e->texts_);
    e->child_count_ = e->child_capacity_ = capacity;
    e->owns_arrays_ = true;
    // The element owns these children now; leaving them on the stack would make the builder's
    // destructor delete them a second time.
    children_.resize(open.children);
    texts_.resize(open.texts);
  }

 private:
  // Up to this many attributes a duplicate is looked for one by one.
  static constexpr std::size_t kScanMost = 16;

  // An empty text is pushed too, since the position on the stack says which child it precedes.
  void EndText() {
    texts_.push_back(store_->CopyText(text_));
    text_.clear();
  }

  xml_store* store_;
  // One buffer serves all open elements, because an element's text is stored before its child
  // begins and the buffer is empty again when the child ends.
  std::u16string text_;
  std::u16string value_;
  std::vector<xml_attribute> attributes_;
  // Interned names of the element being read, in use once it has more than kScanMost attributes.
  std::unordered_set<const char*> seen_;
  // Children of the elements still open. They are owned here until CloseContent hands them to
  // their parent.
  std::vector<xml_element*> children_;
  std::vector<std::u16string_view> texts_;
};

namespace {

// --- the text scanner ---------------------------------------------------------

bool IsSpace(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
bool IsLetter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
// Names are limited to ASCII, so a tag that starts with a byte of 0x80 or above is refused. The
// colon is an ordinary name character; prefixes get no special treatment.
bool IsNameStart(std::uint8_t b) { return IsLetter(b) || b == '_' || b == ':'; }
bool IsNameChar(std::uint8_t b) {
  return IsNameStart(b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

// Appends bytes below 0x80 as the units they are.
void AppendAscii(std::u16string* out, const std::uint8_t* bytes, std::size_t count) {
  const std::size_t at = out->size();
  out->resize(at + count);
  char16_t* to = out->data() + at;
  for (std::size_t i = 0; i < count; ++i) to[i] = bytes[i];
}

class TextReader {
 public:
  // The bytes are not copied and must outlive the reader.
  TextReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Reads the document into `doc`; true when it is one well-formed root.
  bool ReadDocument(xml_document* doc) {
    // A UTF-8 byte-order mark is passed over once, at the very start.
    if (Starts("\xEF\xBB\xBF")) Advance(3);
    // Before the root: white space, comments, processing instructions and a
    // DOCTYPE; the first token must be the root's start tag.
    if (!SkipMisc()) return false;
    // Peek gives 0 at the end of the input, so an empty document or one with nothing but comments
    // fails here.
    if (!(Peek(0) == '<' && IsNameStart(Peek(1)))) return false;
    Advance(1);
    auto root = std::make_unique<xml_element>(ReadName());
    xml_element* built = root.get();
    // The document gets the root before its content is read, so after an error it still holds what
    // was read up to there.
    doc->SetRoot(std::move(root));
    xml_tree_builder builder(built);
    builder_ = &builder;
    const bool ok = BuildElement(built, false, 1);
    builder_ = nullptr;
    if (!ok || !SkipMisc()) return false;
    // Anything left over, such as a second root or stray text, makes the document malformed.
    return pos_ == size_;
  }

  // Where reading stopped: lines counted from 1, columns from 0 with tabs
  // to the next multiple of 8 and every byte of a character counted.
  // Worked out from the bytes read, once, instead of along the way.
  int line() const {
    int line = 1;
    const std::uint8_t* end = data_ + pos_;
    for (const std::uint8_t* at = data_; at < end; ++at) {
      // Jumps from one line feed to the next; the loop's ++at then steps over the one just found.
      at = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (at == nullptr) break;
      ++line;
    }
    return line;
  }
  int column() const {
    std::size_t start = pos_;
    while (start > 0 && data_[start - 1] != '\n') --start;
    int column = 0;
    // A tab at column 3 goes to (3 / 8 + 1) * 8 = 8, and one at column 8 goes to 16.
    for (std::size_t i = start; i < pos_; ++i) column = data_[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
    return column;
  }

 private:
  // Returns 0 past the end, which matches none of the characters the scanner looks for, so callers
  // can look ahead without testing for the end.
  std::uint8_t Peek(std::size_t ahead) const { return pos_ + ahead < size_ ? data_[pos_ + ahead] : 0; }
  bool AtEnd() const { return pos_ >= size_; }
  template <std::size_t N>
  bool Starts(const char (&text)[N]) const {
    // N counts the literal's closing zero, hence N - 1. The subtraction cannot wrap because
    // Advance keeps pos_ at or below size_.
    return size_ - pos_ >= N - 1 && std::memcmp(data_ + pos_, text, N - 1) == 0;
  }
  void Advance(std::size_t n) { pos_ = n < size_ - pos_ ? pos_ + n : size_; }
  void SkipSpace() {
    while (pos_ < size_ && IsSpace(data_[pos_])) ++pos_;
  }
  // The result is a view into the input and may be empty. The first character is not checked here;
  // callers that open an element or attribute test IsNameStart beforehand.
  std::string_view ReadName() {
    const std::size_t start = pos_;
    while (pos_ < size_ && IsNameChar(data_[pos_])) ++pos_;
    return {reinterpret_cast<const char*>(data_ + start), pos_ - start};
  }
  // Appends the run of plain ASCII characters at the position (none that
  // `stop` names, no controls, no blanks) and moves past it.
  template <typename Stop>
  void AppendAsciiRun(std::u16string* out, Stop stop) {
    const std::size_t start = pos_;
    while (pos_ < size_) {
      const std::uint8_t b = data_[pos_];
      if (b <= ' ' || b >= 0x80 || stop(b)) break;
      ++pos_;
    }
    AppendAscii(out, data_ + start, pos_ - start);
  }
  // Skips up to and past `terminator`; false when the input ends first.
  template <std::size_t N>
  bool SkipPast(const char (&terminator)[N]) {
    while (!AtEnd()) {
      if (Starts(terminator)) {
        Advance(N - 1);
        return true;
      }
      Advance(1);
    }
    return false;
  }

  // White space, comments, processing instructions and DOCTYPEs outside
  // the root; false for a malformed one.
  bool SkipMisc() {
    // Loops until something else turns up, and returns true even at the end of the input or before
    // stray text; what may follow is for the caller to decide.
    for (;;) {
      SkipSpace();
      if (Starts("<!--")) {
        if (!SkipComment()) return false;
      } else if (Starts("<?")) {
        Advance(2);
        if (!SkipPast("?>")) return false;
      } else if (Starts("<!DOCTYPE") && IsSpace(Peek(9))) {
        if (!SkipDoctype()) return false;
      } else {
        return true;
      }
    }
  }
  bool SkipComment() {
    // Steps over the whole opening first, so the dashes of "<!-->" are not taken for part of the
    // end.
    Advance(4);
    return SkipPast("-->");
  }
  bool SkipDoctype() {
    while (!AtEnd() && Peek(0) != '>') {
      if (Peek(0) == '[') return false;  // no internal subset
      Advance(1);
    }
    if (AtEnd()) return false;
    Advance(1);
    return true;
  }

  // A reference after its "&": one character appended; false when invalid.
  bool ReadReference(std::u16string* out) {
    // The position is on the "&" when this is called.
    Advance(1);
    if (Peek(0) == '#') {
      Advance(1);
      bool hex = Peek(0) == 'x';
      if (hex) Advance(1);
      std::uint32_t value = 0;
      int digits = 0;
      for (;; Advance(1), ++digits) {
        std::uint8_t b = Peek(0);
        int d;
        if (b >= '0' && b <= '9') {
          d = b - '0';
        } else if (hex && b >= 'a' && b <= 'f') {
          d = b - 'a' + 10;
        } else if (hex && b >= 'A' && b <= 'F') {
          d = b - 'A' + 10;
        } else {
          break;
        }
        // The limit is tested after each digit, so the value going into the next step is at most
        // 0x10FFFF, and 16 times that fits easily in 32 bits. "&#x41;" goes 4, then 0x41, which is
        // 'A'.
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF) return false;
      }
      if (digits == 0 || Peek(0) != ';') return false;
      Advance(1);
      // The same characters DecodeStrict refuses, so a reference cannot bring in what the raw
      // bytes may not contain.
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF) return false;
      if (value < 0x20 && !IsAllowedControl(static_cast<std::uint8_t>(value))) return false;
      platform::AppendUtf16(out, value);
      return true;
    }
    switch (Peek(0)) {
      case 'a':
        // The lengths passed to Named include the semicolon; the "&" was passed already.
        if (Starts("amp;")) return Named(4, u'&', out);
        if (Starts("apos;")) return Named(5, u'\'', out);
        return false;
      case 'g':
        return Starts("gt;") && Named(3, u'>', out);
      case 'l':
        return Starts("lt;") && Named(3, u'<', out);
      case 'q':
        return Starts("quot;") && Named(5, u'"', out);
      default:
        return false;
    }
  }
  // Returns true so that it can close the callers' && expressions.
  bool Named(std::size_t length, char16_t c, std::u16string* out) {
    Advance(length);
    out->push_back(c);
    return true;
  }

  // Reads an attribute value (positioned after its opening quote) and
  // normalises its white space: trimmed at both ends, each inner run made a
  // single blank.
  bool ReadAttributeValue(std::uint8_t quote, std::u16string* value) {
    bool pending = false;
    for (;;) {
      if (AtEnd()) return false;
      std::uint8_t b = data_[pos_];
      if (b == quote) {
        Advance(1);
        return true;
      }
      if (b == '<') return false;
      if (IsSpace(b)) {
        // Blanks at the start leave `pending` false and vanish. Blanks at the end set it, but the
        // closing quote returns before it is used. For "  a   b " the value is "a b".
        pending = !value->empty();
        Advance(1);
        continue;
      }
      if (pending) value->push_back(u' ');
      pending = false;
      if (b == '&') {
        if (!ReadReference(value)) return false;
        continue;
      }
      if (b > ' ' && b < 0x80) {
        // The current byte is none of the stop characters, so the run takes at least one byte and
        // the loop moves on.
        AppendAsciiRun(value, [quote](std::uint8_t c) { return c == quote || c == '<' || c == '&'; });
        continue;
      }
      char32_t cp;
      std::size_t at = pos_;
      if (!DecodeStrict(data_, size_, &at, &cp)) return false;
      // pos_ moves after the character was accepted, so line() and column() point at a refused
      // one.
      pos_ = at;
      platform::AppendUtf16(value, cp);
    }
  }

  // The rest of an element after its name: attributes, then content up to
  // the matching end tag.
  bool BuildElement(xml_element* element, bool preserve, std::size_t depth) {
    // The root counts as depth 1. The limit also bounds the recursion between BuildElement and
    // BuildContent.
    if (depth > kMaxXmlDepth) return false;
    const std::size_t open = builder_->OpenAttributes();
    bool empty = false;
    // `preserve` is this call's own copy, so an xml:space attribute affects this element and what
    // is inside it but not its siblings.
    const bool ok = ReadAttributes(open, &preserve, &empty);
    // Runs before the result is looked at, so the attributes read before an error are kept in the
    // tree.
    builder_->CloseAttributes(element, open);
    if (!ok) return false;
    if (empty) return true;
    const xml_tree_builder::Open content = builder_->OpenContent();
    const bool built = BuildContent(element, preserve, depth);
    // Likewise closes on failure, handing children and text to the element as the recursion
    // unwinds.
    builder_->CloseContent(element, content);
    return built;
  }

  // Up to and past the end of the start tag; *empty when it was "/>".
  bool ReadAttributes(std::size_t open, bool* preserve, bool* empty) {
    for (;;) {
      SkipSpace();
      if (AtEnd()) return false;
      if (Starts("/>")) {
        Advance(2);
        *empty = true;
        return true;
      }
      if (data_[pos_] == '>') {
        Advance(1);
        return true;
      }
      if (!IsNameStart(data_[pos_])) return false;
      const std::string_view name = ReadName();
      SkipSpace();
      if (Peek(0) != '=') return false;
      Advance(1);
      SkipSpace();
      std::uint8_t quote = Peek(0);
      if (quote != '"' && quote != '\'') return false;
      Advance(1);
      // A reference to the builder's buffer, which AddAttribute reads; it is cleared here because
      // the last attribute's value is still in it.
      std::u16string& value = builder_->value();
      value.clear();
      if (!ReadAttributeValue(quote, &value)) return false;
      if (!builder_->AddAttribute(open, name)) return false;
      // Another value does not switch off a `preserve` inherited from an enclosing element.
      if (name == "xml:space" && value == u"preserve") *preserve = true;
    }
  }

  bool BuildContent(xml_element* element, bool preserve, std::size_t depth) {
    std::u16string& text = builder_->text();
    bool after_start = true;  // nothing since the start tag's ">"
    bool pending = false;     // one blank waits for the next token
    // A token goes into the text whole or not at all, with the blank
    // waiting before it.
    std::size_t token = 0;
    // Remembers the text's length before the waiting blank, so that fail_token can take back both
    // the blank and the partial token.
    auto begin_token = [&] {
      token = text.size();
      if (pending) text.push_back(u' ');
      pending = false;
    };
    auto fail_token = [&] {
      text.resize(token);
      return false;
    };
    for (;;) {
      if (AtEnd()) return false;
      std::uint8_t b = data_[pos_];
      if (IsSpace(b)) {
        std::size_t start = pos_;
        SkipSpace();
        if (preserve) {
          // Under `preserve` the run is kept exactly, tabs and line feeds included.
          AppendAscii(&text, data_ + start, pos_ - start);
        } else if (!after_start) {
          // Otherwise a run becomes one blank, written when another token follows: "<a> x  y </a>"
          // has the text "x y".
          pending = true;
        }
        continue;
      }
      if (b == '<') {
        switch (Peek(1)) {
          case '!':
            if (Starts("<!--")) {
              if (!SkipComment()) return false;
              // Leaves `pending` and `after_start` untouched, so the blanks on both sides of a
              // comment merge: "a <!-- c --> b" gives "a b".
              continue;
            }
            if (Starts("<!DOCTYPE") && IsSpace(Peek(9))) {
              if (!SkipDoctype()) return false;
              continue;
            }
            if (Starts("<![CDATA[")) {
              if (!ReadCdata(&text, begin_token)) return false;
              after_start = false;
              continue;
            }
            return false;
          case '?':
            Advance(2);
            if (!SkipPast("?>")) return false;
            continue;
          case '/': {
            Advance(2);
            // The end tag must repeat the start tag's name byte for byte.
            if (ReadName() != element->name()) return false;
            SkipSpace();
            if (Peek(0) != '>') return false;
            Advance(1);
            return true;  // a blank pending before an end tag is dropped
          }
          default: {
            if (!IsNameStart(Peek(1))) return false;
            Advance(1);
            // Writes the waiting blank into the text before the child, so "a <b/>" keeps "a "
            // there, and clears it so that it does not turn up again after the child.
            begin_token();
            xml_element* child = builder_->AddChild(element, ReadName());
            if (!BuildElement(child, preserve, depth + 1)) return false;
            // Blanks that follow a child are no longer leading ones, so they count if another
            // token comes.
            after_start = false;
            continue;
          }
        }
      }
      begin_token();
      if (b == '&') {
        if (!ReadReference(&text)) return fail_token();
      } else {
        while (pos_ < size_) {
          const std::uint8_t c = data_[pos_];
          // A token ends at a blank, a tag or a reference. Since `pending` is false between
          // adjoining tokens, "a&amp;b" comes out without blanks.
          if (IsSpace(c) || c == '<' || c == '&') break;
          if (c > ' ' && c < 0x80) {
            AppendAsciiRun(&text, [](std::uint8_t d) { return d == '<' || d == '&'; });
            continue;
          }
          std::size_t at = pos_;
          char32_t cp;
          // Drops the whole word read so far, not just the refused character, while pos_ stays on
          // that character for the error position.
          if (!DecodeStrict(data_, size_, &at, &cp)) return fail_token();
          pos_ = at;
          platform::AppendUtf16(&text, cp);
        }
      }
      after_start = false;
    }
  }

  // A CDATA section at "<![CDATA[": its bytes up to "]]>" are text, less
  // carriage returns.
  template <typename BeginToken>
  bool ReadCdata(std::u16string* text, BeginToken begin_token) {
    Advance(9);
    std::size_t start = pos_;
    while (!AtEnd() && !Starts("]]>")) Advance(1);
    if (AtEnd()) return false;
    std::size_t end = pos_;
    Advance(3);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = start; i < end; ++i) {
      std::uint8_t c = data_[i];
      // A CR LF pair thus becomes a single line feed; other white space in the section is kept,
      // unlike ordinary text.
      if (c == '\r') continue;
      bytes.push_back(c);
    }
    std::u16string decoded;
    if (!DecodeAll(bytes.data(), bytes.size(), &decoded)) return false;
    // Called once decoding has succeeded, so a bad section adds nothing, not even the waiting
    // blank. An empty section still counts as a token and brings that blank out.
    begin_token();
    *text += decoded;
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  // Set while ReadDocument builds the root; the builder itself is a local there.
  xml_tree_builder* builder_ = nullptr;
};

}  // namespace

// --- the event builder ----------------------------------------------------------

void binary_reader::reset() {
  document_->SetRoot(nullptr);
  current_ = nullptr;
}

void binary_reader::start_element(const std::string& name) {
  // No open element means this is the root, which replaces whatever root the document had.
  if (current_ == nullptr) {
    document_->SetRoot(std::make_unique<xml_element>(name));
    current_ = document_->root();
  } else {
    current_ = current_->AppendChild(name);
  }
}

void binary_reader::end_element() {
  // The root has no parent, so current_ stays on it after its own end event.
  if (current_ != nullptr && current_->parent() != nullptr) current_ = current_->parent();
}

void binary_reader::attribute(const std::string& name, const std::u16string& value) {
  if (current_ != nullptr) current_->AddAttribute(name, value);
}

void binary_reader::text(const std::u16string& text) {
  // Appends, so several text events in a row join into one text.
  if (current_ != nullptr) current_->AppendText(text);
}

// --- the binary readers -----------------------------------------------------------

bool xml_reader_core::read_byte(std::uint8_t* byte) {
  // Failure sticks: once failed_ is set, this and read_bytes refuse to read further.
  if (failed_ || position_ >= size_) {
    failed_ = true;
    return false;
  }
  *byte = data_[position_++];
  return true;
}

// Seven bits per byte, lowest group first, with the top bit saying that more follow: AC 02 is 0x2C
// + (2 << 7) = 300. A failure returns 0, which is also a valid value, so callers check failed_.
std::uint32_t xml_reader_core::read_varuint() {
  std::uint32_t value = 0;
  for (int group = 0; group < 5; ++group) {
    std::uint8_t b;
    if (!read_byte(&b)) return 0;
    // The fifth group is shifted by 28, which leaves room for four bits.
    if (group == 4 && (b & 0xF0) != 0) {  // a sixth group, or bits beyond 32
      fail();
      return 0;
    }
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * group);
    if ((b & 0x80) == 0) return value;
  }
  fail();
  return 0;
}

bool xml_reader_core::read_bytes(std::uint32_t count, std::string* bytes) {
  // Compared with what is left instead of adding to position_, so a huge count cannot wrap around.
  if (failed_ || count > size_ - position_) {
    failed_ = true;
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(data_ + position_), count);
  position_ += count;
  return true;
}

// `count` is in bytes, not characters. Decoded text is appended, so callers pass an empty string.
bool xml_reader_core::read_utf8(std::uint32_t count, std::u16string* text) {
  std::string bytes;
  if (!read_bytes(count, &bytes)) return false;
  if (!DecodeAll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), text)) {
    fail();
    return false;
  }
  return true;
}

bool xml_reader_core::read_name(std::uint32_t id, std::string* name) {
  if (failed_) return false;
  auto it = names_.find(id);
  if (it != names_.end()) {
    *name = it->second;
    return true;
  }
  // The first use of an id is followed by its length and bytes; later uses are the id alone.
  // Reading the names out of order would therefore lose the position in the stream.
  std::uint32_t length = read_varuint();
  if (failed_ || !read_bytes(length, name)) return false;
  names_[id] = *name;
  return true;
}

// An element is its name id, a byte with the number of attributes, the attributes, then a content
// count followed by text, child, text and so on. The depth limit bounds the recursion.
bool xml_reader_binary_old::read(std::size_t depth) {
  if (depth > kMaxXmlDepth) {
    fail();
    return false;
  }
  std::string name;
  std::uint32_t id = read_varuint();
  if (failed_ || !read_name(id, &name)) return false;
  sink_->start_element(name);
  std::uint8_t attributes;
  if (!read_byte(&attributes)) return false;
  for (unsigned i = 0; i < attributes; ++i) {
    std::string attribute;
    std::uint32_t attribute_id = read_varuint();
    if (failed_ || !read_name(attribute_id, &attribute)) return false;
    std::u16string value;
    std::uint32_t length = read_varuint();
    if (failed_ || !read_utf8(length, &value)) return false;
    sink_->attribute(attribute, value);
  }
  std::uint32_t content = read_varuint();
  if (failed_) return false;
  if (content == 0) {  // the count includes the first text: 0 is malformed
    fail();
    return false;
  }
  // Children sit between texts: a count of 3 means text, child, text, child, text.
  for (std::uint32_t i = 0; i < content; ++i) {
    if (i > 0 && !read(depth + 1)) return false;
    std::u16string text;
    std::uint32_t length = read_varuint();
    if (failed_ || !read_utf8(length, &text)) return false;
    sink_->text(text);
  }
  sink_->end_element();
  return true;
}

// The lowest bit gives the kind and the rest the length in bytes: 10 is five bytes of UTF-8 text,
// 11 is five raw bytes.
bool xml_reader_binary_new::read_content_item() {
  std::uint32_t v = read_varuint();
  if (failed_) return false;
  if ((v & 1) == 0) {
    std::u16string text;
    if (!read_utf8(v >> 1, &text)) return false;
    sink_->text(text);
  } else {
    std::string raw;
    if (!read_bytes(v >> 1, &raw)) return false;
    sink_->raw(raw);
  }
  return true;
}

// The id was read by the caller, which had to see whether it was the 0 that ends a list of
// children.
bool xml_reader_binary_new::read_element(std::uint32_t id, std::size_t depth) {
  if (depth > kMaxXmlDepth) {
    fail();
    return false;
  }
  std::string name;
  if (!read_name(id, &name)) return false;
  sink_->start_element(name);
  for (;;) {
    std::uint32_t attribute_id = read_varuint();
    if (failed_) return false;
    // Zero ends the attributes, so it cannot serve as a name id here.
    if (attribute_id == 0) break;
    std::string attribute;
    if (!read_name(attribute_id, &attribute)) return false;
    std::uint32_t v = read_varuint();  // the kind bit does not matter for values
    std::u16string value;
    if (failed_ || !read_utf8(v >> 1, &value)) return false;
    sink_->attribute(attribute, value);
  }
  // One content item always follows the attributes, and one more follows each child, which gives
  // the text before, between and after the children.
  if (!read_content_item()) return false;
  for (;;) {
    std::uint32_t child = read_varuint();
    if (failed_) return false;
    if (child == 0) break;
    if (!read_element(child, depth + 1) || !read_content_item()) return false;
  }
  sink_->end_element();
  return true;
}

bool xml_reader_binary_new::read(std::size_t depth) {
  std::uint32_t id = read_varuint();
  // An id of 0 returns false without setting failed_, so the caller has to look at the result as
  // well.
  if (failed_ || id == 0) return false;
  return read_element(id, depth);
}

// --- loading ----------------------------------------------------------------------

bool xml_document::LoadBytes(const std::uint8_t* data, std::size_t size, int* line, int* column) {
  root_.reset();
  // "BXML" counts only as the very first bytes; after a byte-order mark it is
  // text content.
  if (size >= 4 && std::memcmp(data, "BXML", 4) == 0) {
    *line = 1;
    *column = 5;
    if (size < 6) return false;
    std::uint8_t version = data[4];
    if (version != 1 && version != 2) return false;
    // Builds the tree directly in this document, so a reader that fails midway leaves the elements
    // it had already added.
    binary_reader sink(this);
    std::unique_ptr<xml_reader_core> reader;
    if (version == 1) {
      reader = std::make_unique<xml_reader_binary_old>(data + 6, size - 6, &sink);
    } else {
      reader = std::make_unique<xml_reader_binary_new>(data + 6, size - 6, &sink);
    }
    bool ok = reader->read(1);
    *column = static_cast<int>(6 + reader->position() + 1);
    // The column set above is the 1-based place of the next unread byte, counted over the header
    // too, and is given on success as well.
    return ok && !reader->failed();
  }
  TextReader reader(data, size);
  // Line and column are taken from where the reader stopped, whether or not it succeeded; column()
  // counts from 0, so one is added.
  bool ok = reader.ReadDocument(this);
  *line = reader.line();
  *column = reader.column() + 1;
  return ok;
}
