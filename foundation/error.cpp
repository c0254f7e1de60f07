// Error records, their kinds and the error handle.
#include "foundation/error.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/message_catalogue.h"
#include "foundation/text_properties_error.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Adding 7 and clearing the low three bits gives the next multiple of 8: 1 becomes 8, 8 stays 8, 9
// becomes 16.
constexpr std::size_t RoundUp8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

const char* NoPropertyNames(const ErrorNode*) { return ""; }

// Each byte becomes one character: the texts are ASCII in practice, and the
// original widened them the same way, without a code page.
void DescribeNarrow(std::u16string& text, const ErrorNode* node) {
  text.clear();
  const auto* narrow = static_cast<const char*>(node->Resolve(node->text));
  if (narrow == nullptr) return;
  // The cast stops a signed char from being sign-extended: byte 0xE9 becomes U+00E9, not U+FFE9.
  for (; *narrow != '\0'; ++narrow) text.push_back(static_cast<unsigned char>(*narrow));
}

// --- system code -----------------------------------------------------------

// System records reuse the size word for the system value and have nothing
// inline, so cloning copies just the header.
ErrorNode* CloneSystem(const ErrorNode* node) {
  ErrorNode* copy = AllocateErrorNode(node->kind, node->line_tag(), node->code, 0);
  if (copy == nullptr) return nullptr;
  // AllocateErrorNode has just written the header size here, so the system value has to be put
  // back afterwards.
  copy->size = node->size;
  copy->count.store(1, std::memory_order_relaxed);
  return copy;
}

void DescribeSystem(std::u16string& text, const ErrorNode* node) {
  text.clear();
  // The simulated machine is an NT system, so the FormatMessageA path that
  // Windows 9x needed is never taken here.
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of its own buffer through the cast
  // pointer, and that buffer is released with LocalFree below. IGNORE_INSERTS leaves placeholders
  // such as %1 in the text, because no arguments are passed for them.
  DWORD count = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                   FORMAT_MESSAGE_ALLOCATE_BUFFER,
                               nullptr, node->size, LANG_SYSTEM_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0,
                               nullptr);
  if (count != 0 && buffer != nullptr) {
    for (DWORD i = 0; i < count; ++i) {
      if (buffer[i] != u'\r') text.push_back(buffer[i]);
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  // One trailing line feed goes first, which exposes the full stop for the next test. "Access is
  // denied.\r\n" ends up as "Access is denied", while a text that still has a line break inside
  // keeps its last full stop.
  if (!text.empty() && text.back() == u'\n') text.pop_back();
  if (!text.empty() && text.back() == u'.' && text.find(u'\n') == std::u16string::npos) text.pop_back();
}

std::uint64_t SystemNumber(const ErrorNode* node, const char* name) {
  // This is the system value from the size word, not the record's own code, which is
  // kErrorSystemCode for records made by CreateSystem.
  return std::strcmp(name, "code") == 0 ? node->size : 0;
}

const char* SystemPropertyNames(const ErrorNode*) { return "code"; }

const ErrorKind kSystemKind = {FreeErrorNodeMemory, CloneSystem,     DescribeSystem, SystemNumber,
                               NoErrorAnsiText,          NoErrorWideText,      SystemPropertyNames};

// --- plain, narrow text, wide text -----------------------------------------

const ErrorKind kPlainKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeNoText, NoErrorNumber,
                              NoErrorAnsiText,          NoErrorWideText,          NoPropertyNames};
const ErrorKind kNarrowKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeNarrow, NoErrorNumber,
                               NoErrorAnsiText,          NoErrorWideText,          NoPropertyNames};
const ErrorKind kWideKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeWideErrorText, NoErrorNumber,
                             NoErrorAnsiText,          NoErrorWideText,          NoPropertyNames};

// --- monitor type ----------------------------------------------------------

constexpr const char* kMonitorProperties[] = {"MonitorType"};

const char16_t* MonitorWideText(const ErrorNode* node, const char* name) {
  return TextPropertyByName(node, kMonitorProperties, name);
}

const char* MonitorPropertyNames(const ErrorNode*) { return "MonitorType,$module"; }

const ErrorKind kMonitorKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeWideErrorText, NoErrorNumber,
                                NoErrorAnsiText,          MonitorWideText,     MonitorPropertyNames};

// --- out of memory ---------------------------------------------------------

// The static record must outlive every handle, so its Free does nothing; a
// clone (when a cause is set on it) is an ordinary plain record.
void FreeNothing(ErrorNode*) {}

// The copy gets the plain kind because it lives on the heap: with the static record's kind its
// Free would do nothing and the memory would leak.
ErrorNode* CloneOutOfMemory(const ErrorNode* node) {
  ErrorNode* copy = AllocateErrorNode(&kPlainKind, node->line_tag(), node->code, 0);
  if (copy != nullptr) copy->count.store(1, std::memory_order_relaxed);
  return copy;
}

const ErrorKind kOutOfMemoryKind = {FreeNothing, CloneOutOfMemory, DescribeNoText, NoErrorNumber,
                                    NoErrorAnsiText,  NoErrorWideText,       NoPropertyNames};

// Relaxed order is enough for taking a count, since the caller already reaches the record through
// a pointer and nothing is published here. Null is accepted so that empty handles need no test of
// their own.
void CountHolds(ErrorNode* node) {
  if (node != nullptr) node->count.fetch_add(1, std::memory_order_relaxed);
}

ErrorNode* MakeSystemCause(LineTag tag, std::uint32_t value) { return ErrorNode::CreateSystem(tag, value); }

}  // namespace

void DescribeNoText(std::u16string& text, const ErrorNode*) { text.clear(); }
std::uint64_t NoErrorNumber(const ErrorNode*, const char*) { return 0; }
const char* NoErrorAnsiText(const ErrorNode*, const char*) { return nullptr; }
const char16_t* NoErrorWideText(const ErrorNode*, const char*) { return nullptr; }

// --- records ---------------------------------------------------------------

const void* ErrorNode::Resolve(std::uintptr_t reference) const {
  if (reference == 0) return nullptr;
  // System records are excluded because their size word is a system value and says nothing about
  // offsets. Example with 8-byte pointers: the header is 48 bytes, "disk" takes 8 more, so the
  // size is 56 and reference 48 is read as an offset.
  if (reference < size && kind != &kSystemKind) return reinterpret_cast<const unsigned char*>(this) + reference;
  return reinterpret_cast<const void*>(reference);
}

std::size_t ErrorInlineTextBytes(const char* narrow) {
  if (narrow == nullptr || IsCatalogueText(narrow)) return 0;
  return RoundUp8(std::strlen(narrow) + 1);
}

std::size_t ErrorInlineTextBytes(const char16_t* wide) {
  if (wide == nullptr || IsCatalogueText(wide)) return 0;
  return RoundUp8(2 * platform::WideLength(wide) + 2);
}

std::uintptr_t ErrorNode::PlaceText(std::size_t* offset, const char* narrow) {
  std::size_t bytes = ErrorInlineTextBytes(narrow);
  // Zero bytes can only mean null or a catalogue text, as even an empty string of the caller's
  // takes 8 bytes with its terminator. Null is thus stored as reference 0.
  if (bytes == 0) return reinterpret_cast<std::uintptr_t>(narrow);
  std::memcpy(InlineAt<char>(*offset), narrow, std::strlen(narrow) + 1);
  // The reference is the offset before it advances; the caller's offset then points at the place
  // for the next text.
  std::uintptr_t reference = *offset;
  *offset += bytes;
  return reference;
}

std::uintptr_t ErrorNode::PlaceText(std::size_t* offset, const char16_t* wide) {
  std::size_t bytes = ErrorInlineTextBytes(wide);
  if (bytes == 0) return reinterpret_cast<std::uintptr_t>(wide);
  std::memcpy(InlineAt<char16_t>(*offset), wide, 2 * platform::WideLength(wide) + 2);
  std::uintptr_t reference = *offset;
  *offset += bytes;
  return reference;
}

ErrorNode* AllocateErrorNode(const ErrorKind* kind, LineTag tag, std::uint32_t code, std::size_t inline_bytes) {
  // Comparing against the limit minus the header keeps the addition below from wrapping and lets
  // the total fit the 32-bit size word.
  if (inline_bytes > std::numeric_limits<std::uint32_t>::max() - kErrorNodeHeaderSize) return nullptr;
  std::size_t total = kErrorNodeHeaderSize + inline_bytes;
  // Records come from the process heap, so a test can make them fail.
  void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, total);
  if (memory == nullptr) return nullptr;
  auto* node = new (memory) ErrorNode;
  node->code = code;
  node->kind = kind;
  node->line_tag_low = static_cast<std::uint32_t>(tag);
  node->line_tag_high = static_cast<std::uint32_t>(tag >> 32);
  node->size = static_cast<std::uint32_t>(total);
  return node;
}

void FreeErrorNodeMemory(ErrorNode* node) {
  node->~ErrorNode();
  HeapFree(GetProcessHeap(), 0, node);
}

// Works only for kinds whose size word is the true size, since it decides both the allocation and
// the copy. System records therefore have their own clone.
ErrorNode* CloneErrorNodeBytes(const ErrorNode* node) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, node->size);
  if (memory == nullptr) return nullptr;
  // Every reference inside is an offset or a catalogue address, so the bytes
  // make a valid record as they stand. The count is left out: other threads
  // may be changing it while the shared record is copied.
  auto* copy = new (memory) ErrorNode;
  constexpr std::size_t kAfterCount = offsetof(ErrorNode, code);
  std::memcpy(static_cast<unsigned char*>(memory) + kAfterCount,
              reinterpret_cast<const unsigned char*>(node) + kAfterCount, node->size - kAfterCount);
  copy->count.store(1, std::memory_order_relaxed);
  // The copied link carries no count of its own on the cause. Left in place, it would be released
  // once too often when the copy is freed.
  copy->cause = nullptr;
  return copy;
}

ErrorNode* ErrorNode::OutOfMemory() {
  // The count starts high and the kind never frees, so no sequence of
  // releases can end this record.
  static ErrorNode record;
  // Initialisation of a local static runs once even when threads arrive together, so the record is
  // filled in before a caller gets it. Its high count also makes SetCause see it as shared and
  // clone it instead of linking a cause into the static record.
  static const bool initialised = [] {
    record.count.store(0x40000000u, std::memory_order_relaxed);
    record.code = kErrorOutOfMemory;
    record.kind = &kOutOfMemoryKind;
    record.size = static_cast<std::uint32_t>(kErrorNodeHeaderSize);
    return true;
  }();
  (void)initialised;
  return &record;
}

ErrorNode* ErrorNode::Create(LineTag tag, std::uint32_t code) {
  if (code == 0) return nullptr;
  ErrorNode* node = AllocateErrorNode(&kPlainKind, tag, code, 0);
  return node != nullptr ? node : OutOfMemory();
}

ErrorNode* ErrorNode::CreateA(LineTag tag, std::uint32_t code, const char* text) {
  if (code == 0) return nullptr;
  // The inline size is measured by the same function PlaceText uses, so the text placed below fits
  // exactly.
  ErrorNode* node = AllocateErrorNode(&kNarrowKind, tag, code, ErrorInlineTextBytes(text));
  // The caller's tag and code are lost in this case; the handle will report kErrorOutOfMemory.
  if (node == nullptr) return OutOfMemory();
  std::size_t offset = kErrorNodeHeaderSize;
  node->text = node->PlaceText(&offset, text);
  return node;
}

ErrorNode* ErrorNode::CreateW(LineTag tag, std::uint32_t code, const char16_t* text) {
  if (code == 0) return nullptr;
  ErrorNode* node = AllocateErrorNode(&kWideKind, tag, code, ErrorInlineTextBytes(text));
  if (node == nullptr) return OutOfMemory();
  std::size_t offset = kErrorNodeHeaderSize;
  node->text = node->PlaceText(&offset, text);
  return node;
}

ErrorNode* ErrorNode::CreateSystem(LineTag tag, std::uint32_t system_value) {
  ErrorNode* node = AllocateErrorNode(&kSystemKind, tag, kErrorSystemCode, 0);
  if (node == nullptr) return OutOfMemory();
  // From here on the size word is no longer a size, so code that handles records generally must
  // check the kind before relying on it.
  node->size = system_value;
  return node;
}

ErrorNode* ErrorNode::CreateWithTexts(LineTag tag, std::uint32_t code, const char16_t* message,
                                      const char16_t* monitor_type) {
  return CreateTextPropertiesNode(&kMonitorKind, tag, code, message, {monitor_type});
}

// Each cause link owns one count on the record it points to, so freeing a record means dropping
// one count on its cause. If A has count 1 and its cause B has count 2, A is freed, B falls to 1
// and the walk stops. The loop keeps stack use constant however long the chain is.
void ReleaseErrorChain(ErrorNode* node) {
  while (node != nullptr) {
    // fetch_sub returns the count before the drop, so 1 means this was the last holder. The
    // acquire and release order makes the other holders' accesses finish before the record is
    // freed.
    if (node->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Read before Free, because the record's memory is gone afterwards.
    ErrorNode* cause = node->cause;
    node->kind->Free(node);
    node = cause;
  }
}

// --- the handle ------------------------------------------------------------

Error::Error(LineTag tag, std::uint32_t code) : Error(ErrorNode::Create(tag, code)) {}
Error::Error(LineTag tag, std::uint32_t code, const char* text) : Error(ErrorNode::CreateA(tag, code, text)) {}
Error::Error(LineTag tag, std::uint32_t code, const char16_t* text) : Error(ErrorNode::CreateW(tag, code, text)) {}

// A new record arrives with count 0 and leaves here with 1; a record already held just gains
// another holder.
Error::Error(ErrorNode* node) noexcept : node_(node) { CountHolds(node_); }
Error::Error(const Error& other) noexcept : node_(other.node_) { CountHolds(node_); }
// The count moves along with the pointer, so emptying the source keeps its destructor from
// dropping it.
Error::Error(Error&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }

Error& Error::operator=(const Error& other) noexcept {
  // Count the new chain before releasing the old one: self-assignment and
  // assigning a cause of this very chain stay safe.
  CountHolds(other.node_);
  ErrorNode* old = node_;
  node_ = other.node_;
  ReleaseErrorChain(old);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  // Without this test a self-move would null the handle's own pointer and then release the record,
  // losing the error.
  if (this != &other) {
    ErrorNode* old = node_;
    node_ = other.node_;
    other.node_ = nullptr;
    ReleaseErrorChain(old);
  }
  return *this;
}

Error::~Error() { ReleaseErrorChain(node_); }

std::uint32_t Error::GetCode() const noexcept { return node_ != nullptr ? node_->code : 0; }

void Error::GetText(std::u16string& text) const {
  if (node_ == nullptr) {
    text.clear();
    return;
  }
  node_->kind->Describe(text, node_);
}

Error Error::GetCause() const noexcept { return Error(node_ != nullptr ? node_->cause : nullptr); }

Error Error::Find(std::uint32_t code) const noexcept {
  // The walk needs no counts: this handle holds the first record, and each link holds the next.
  // Only the match gets a count, through the returned handle.
  for (ErrorNode* node = node_; node != nullptr; node = node->cause) {
    if (node->code == code) return Error(node);
  }
  return Error();
}

void Error::SetCause(const Error& cause) {
  ErrorNode* added = cause.node_;
  // This count becomes the one owned by the new link. Taking it first also covers an error set as
  // its own cause: the count is then at least 2, so the record is cloned below and no cycle forms.
  CountHolds(added);
  // With no record to attach to, the cause itself becomes this handle's error and the count just
  // taken becomes the handle's.
  if (node_ == nullptr) {
    node_ = added;
    return;
  }
  // A count of 1 means this handle is the only holder, so the record can be relinked in place
  // without anyone seeing it change.
  if (node_->count.load(std::memory_order_acquire) == 1) {
    ErrorNode* old = node_->cause;
    node_->cause = added;
    ReleaseErrorChain(old);
    return;
  }
  ErrorNode* copy = node_->kind->Clone(node_);
  // When the copy cannot be made the error stays as it was, and the count taken for the new link
  // is given back.
  if (copy == nullptr) {
    ReleaseErrorChain(added);
    return;
  }
  // The clone came without a cause and with count 1, which serves as this handle's count. Other
  // holders keep the shared record with its old cause.
  copy->cause = added;
  ErrorNode* shared = node_;
  node_ = copy;
  ReleaseErrorChain(shared);
}

void Error::AddWin32Cause(std::int32_t win32_error) {
  // Error 5 becomes 0x80070005. A value such as 0x80004005 is negative as a signed number, so it
  // is taken as an HRESULT already and passes unchanged.
  std::uint32_t value = win32_error <= 0 ? static_cast<std::uint32_t>(win32_error)
                                         : 0x80070000u | (static_cast<std::uint32_t>(win32_error) & 0xFFFFu);
  // The temporary handle raises the new record's count to 1 and SetCause to 2; when the temporary
  // goes, the one left belongs to the link.
  SetCause(Error(MakeSystemCause(0xBD28FDBD64EDB8C4, value)));
}

void Error::AddHResultCause(std::int32_t hresult) {
  SetCause(Error(MakeSystemCause(0xBD28FDBD64EDB8C9, static_cast<std::uint32_t>(hresult))));
}

void Error::AddNtStatusCause(std::uint32_t status) {
  // Status 0xC0000005 is stored as 0xD0000005.
  SetCause(Error(MakeSystemCause(0xBD28FDBD64EDB8CE, status | 0x10000000u)));
}

}  // namespace Common
