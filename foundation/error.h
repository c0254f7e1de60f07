// Error values of the system: `Common::Error` is a counted handle on a
// linked list of `Common::ErrorNode` records.
//
// Every failure travels as one `Common::Error`, pointing at the outermost
// record; a record's cause link leads to the failure it was raised over. An
// empty handle means success. A record is never changed while a second
// holder can see it, which is what lets threads copy handles without a lock;
// `SetCause` clones a shared first record before relinking it.
//
//   Common::Error error(0x1A2B3C4D00000001, Common::MakeErrorCode(4, 7), text);
//   error.AddWin32Cause(GetLastError());
//   throw error;  // or store it in the caller's output
//
// Each raising place passes its own literal 64-bit line tag; the places of one
// source file share the high 32 bits (scripts/check_line_tags checks that no
// two tags in the tree are equal).
//
// Record kinds beyond the ones made here (errno, registry entry, WMI query,
// failing function, deserialized, backup stream) live in their own files: a
// kind is a constant `ErrorKind` table plus a creator that sizes the record
// with `ErrorInlineTextBytes`, allocates it with `AllocateErrorNode`, places
// its texts with `ErrorNode::PlaceText` and returns `ErrorNode::OutOfMemory()`
// when allocation fails. `FreeErrorNodeMemory` and `CloneErrorNodeBytes` are
// the standard Free and Clone for records whose size word is their size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

using LineTag = std::uint64_t;

// Packs a module and a module-local code into one 32-bit error code (module
// in bits 16-31, code in bits 0-15). The value 0 is success.
constexpr std::uint32_t MakeErrorCode(std::uint32_t module, std::uint32_t code) {
  return (module << 16) | code;
}
constexpr std::uint32_t ErrorModule(std::uint32_t code) { return code >> 16; }
constexpr std::uint32_t ErrorCodeNumber(std::uint32_t code) { return code & 0xFFFFu; }

// Codes the foundation itself raises (module 0); the modules that raise the
// others define theirs beside their code.
inline constexpr std::uint32_t kErrorSlotCreationFailed = MakeErrorCode(0, 6);
inline constexpr std::uint32_t kErrorThreadStartFailed = MakeErrorCode(0, 7);
inline constexpr std::uint32_t kErrorCommandLineParse = MakeErrorCode(0, 0xA);
inline constexpr std::uint32_t kErrorCommandLineNoData = MakeErrorCode(0, 0xB);
inline constexpr std::uint32_t kErrorSemaphoreCreate = MakeErrorCode(0, 20);
inline constexpr std::uint32_t kErrorSemaphoreRelease = MakeErrorCode(0, 21);
inline constexpr std::uint32_t kErrorSemaphoreWait = MakeErrorCode(0, 22);
inline constexpr std::uint32_t kErrorSystemCode = MakeErrorCode(0, 0xFFF0);
inline constexpr std::uint32_t kErrorOutOfMemory = MakeErrorCode(0, 0xFFF2);

struct ErrorNode;

// The operations of one record kind, in this order. Property names are
// compared exactly (case-sensitive).
struct ErrorKind {
  // Releases the record's memory.
  void (*Free)(ErrorNode* node);
  // Duplicates the record alone: the copy starts at count 1 with no cause
  // link. Null when it cannot be allocated.
  ErrorNode* (*Clone)(const ErrorNode* node);
  // Sets `text` to the record's message (whatever it held is discarded).
  void (*Describe)(std::u16string& text, const ErrorNode* node);
  // A number property; 0 when the kind has no such property.
  std::uint64_t (*GetNumber)(const ErrorNode* node, const char* name);
  // A narrow text property, or null.
  const char* (*GetAnsiText)(const ErrorNode* node, const char* name);
  // A wide text property, or null.
  const char16_t* (*GetWideText)(const ErrorNode* node, const char* name);
  // Comma-separated property names ("" for none); "$module" names the
  // program file the error was raised in.
  const char* (*PropertyNames)(const ErrorNode* node);
};

// One record. Inline data is found through offsets relative to the record's
// own address; the only pointers are to catalogue texts, which never go away.
// That is why CloneErrorNodeBytes can copy a record with memcpy.
struct ErrorNode {
  std::atomic<std::uint32_t> count{0};
  std::uint32_t code = 0;
  ErrorNode* cause = nullptr;
  const ErrorKind* kind = nullptr;
  std::uint32_t line_tag_low = 0;
  std::uint32_t line_tag_high = 0;
  // Total size including inline data; the system-code kind keeps its system
  // value here instead.
  std::uint32_t size = 0;
  // The message text: 0 for none; a value below `size` is an offset into the
  // record; anything else is the address of a catalogue text. Pointer-sized,
  // so a catalogue address survives on 64 bits.
  std::uintptr_t text = 0;

  LineTag line_tag() const { return (static_cast<LineTag>(line_tag_high) << 32) | line_tag_low; }

  // Turns a text reference (the `text` field or one kept in inline data)
  // into the text's address; null for 0.
  const void* Resolve(std::uintptr_t reference) const;
  // The inline data at `offset` from the start of the record.
  template <typename T>
  T* InlineAt(std::size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + offset);
  }
  template <typename T>
  const T* InlineAt(std::size_t offset) const {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(this) + offset);
  }
  // Stores a text for this record and returns its reference: the address
  // itself for null or a catalogue text, else the text is copied at *offset
  // (which advances by ErrorInlineTextBytes of the text) and the offset is
  // returned.
  std::uintptr_t PlaceText(std::size_t* offset, const char* narrow);
  std::uintptr_t PlaceText(std::size_t* offset, const char16_t* wide);

  // Creators. The record comes back uncounted (count 0) so that the handle
  // it is given to takes the first count; code 0 gives null, and a failed
  // allocation gives the shared out-of-memory record.
  static ErrorNode* Create(LineTag tag, std::uint32_t code);
  static ErrorNode* CreateA(LineTag tag, std::uint32_t code, const char* text);
  static ErrorNode* CreateW(LineTag tag, std::uint32_t code, const char16_t* text);
  // Unlike the others this one is made even when `system_value` is 0.
  static ErrorNode* CreateSystem(LineTag tag, std::uint32_t system_value);
  // The errno kind (errno_error.cpp): a C run-time errno value as the 64-bit
  // "Errno" property, no text.
  static ErrorNode* CreateErrno(LineTag tag, std::uint32_t code, std::int64_t errno_value);
  // The installer engine's kind: message text plus a "MonitorType" property.
  static ErrorNode* CreateWithTexts(LineTag tag, std::uint32_t code, const char16_t* message,
                                    const char16_t* monitor_type);

  // The process-wide out-of-memory record (code 0xFFF2); never freed.
  static ErrorNode* OutOfMemory();
};

// Size of the fixed header; inline data starts here.
inline constexpr std::size_t kErrorNodeHeaderSize = sizeof(ErrorNode);

// Bytes a text takes in a record's inline data: 0 for null or a catalogue
// text, else its size with terminator, rounded up to 8 so texts placed one
// after another stay aligned.
std::size_t ErrorInlineTextBytes(const char* narrow);
std::size_t ErrorInlineTextBytes(const char16_t* wide);

// Allocates a record of `kind` with `inline_bytes` zeroed bytes after the
// header, the header filled in (count 0, no cause, no text, size = header +
// inline bytes). Null when memory runs out or the size does not fit 32 bits.
ErrorNode* AllocateErrorNode(const ErrorKind* kind, LineTag tag, std::uint32_t code, std::size_t inline_bytes);
// The standard Free: returns the memory of a record from AllocateErrorNode.
void FreeErrorNodeMemory(ErrorNode* node);
// The standard Clone: a byte copy of `size` bytes with count 1, no cause.
ErrorNode* CloneErrorNodeBytes(const ErrorNode* node);
// The members of a kind that has no description, no numbers, no texts or no
// property names of its own.
void DescribeNoText(std::u16string& text, const ErrorNode* node);
std::uint64_t NoErrorNumber(const ErrorNode* node, const char* name);
const char* NoErrorAnsiText(const ErrorNode* node, const char* name);
const char16_t* NoErrorWideText(const ErrorNode* node, const char* name);

// Drops one count on `node`; every record along the cause links whose count
// reaches 0 is freed, stopping at the first one still held elsewhere.
void ReleaseErrorChain(ErrorNode* node);

class Error {
 public:
  Error() noexcept = default;
  Error(LineTag tag, std::uint32_t code);
  Error(LineTag tag, std::uint32_t code, const char* text);
  Error(LineTag tag, std::uint32_t code, const char16_t* text);
  // Holds a record from one of the creators (or shares one already held).
  explicit Error(ErrorNode* node) noexcept;
  Error(const Error& other) noexcept;
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error();

  // True when the handle holds a record.
  explicit operator bool() const noexcept { return node_ != nullptr; }
  const ErrorNode* Node() const noexcept { return node_; }

  // The first record's code; 0 when empty.
  std::uint32_t GetCode() const noexcept;
  // The first record's message text; empty when empty.
  void GetText(std::u16string& text) const;
  // The error underneath this one (its own counted handle); empty if none.
  Error GetCause() const noexcept;
  // The first record of the chain (this one included) with exactly this
  // code, as a new handle; empty when none has it.
  Error Find(std::uint32_t code) const noexcept;
  // Makes `cause` the cause of this error, replacing any cause it had.
  void SetCause(const Error& cause);

  // A system-code cause holding the Win32 error as an HRESULT (values of 0
  // or below unchanged, others 0x80070000 | low 16 bits).
  void AddWin32Cause(std::int32_t win32_error);
  // A system-code cause holding the HRESULT unchanged.
  void AddHResultCause(std::int32_t hresult);
  // A system-code cause holding the NTSTATUS with the NT facility bit.
  void AddNtStatusCause(std::uint32_t status);

 private:
  ErrorNode* node_ = nullptr;
};

}  // namespace Common
