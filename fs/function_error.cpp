// Error records that name the failing call, and the Win32 file-error table.
#include "fs/function_error.h"

#include <cstring>

#include "foundation/text_properties_error.h"
#include "fs/file_object.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

// Inline data: the reference of the function name, the reference of the
// second property (path or file name), then the copied texts.
constexpr std::size_t kFunctionAt = Common::kErrorNodeHeaderSize;
// With 8-byte pointers the second reference lies 8 bytes after the first and the texts start 16
// bytes after it.
constexpr std::size_t kSecondAt = kFunctionAt + sizeof(std::uintptr_t);
constexpr std::size_t kTextsAt = kSecondAt + sizeof(std::uintptr_t);

// The stored value is a reference, not a pointer to use directly; node->Resolve has to turn it
// into an address.
std::uintptr_t Ref(const Common::ErrorNode* node, std::size_t at) { return *node->InlineAt<std::uintptr_t>(at); }

// Answers to "function" alone and gives null for any other property name, which callers must
// expect.
const char* FunctionName(const Common::ErrorNode* node, const char* name) {
  if (std::strcmp(name, "function") != 0) return nullptr;
  return static_cast<const char*>(node->Resolve(Ref(node, kFunctionAt)));
}

// Fills the wide-text slot of the kind that has no second property, so the second reference of
// such a node is not read through it.
const char16_t* NoWide(const Common::ErrorNode*, const char*) { return nullptr; }

// One body serves both kinds with a second text; the template argument fixes the property name it
// answers to.
template <const char* kName>
const char16_t* SecondText(const Common::ErrorNode* node, const char* name) {
  if (std::strcmp(name, kName) != 0) return nullptr;
  return static_cast<const char16_t*>(node->Resolve(Ref(node, kSecondAt)));
}

// Named arrays, because a string literal cannot be a template argument. The spelling must match
// the property lists in the kinds below.
constexpr char kPath[] = "path";
constexpr char kFileName[] = "filename";

// The three kinds share the node layout and differ in the wide getter and in the list of property
// names. A new property needs both a getter that answers to it and a place in the list.
const Common::ErrorKind kFunctionKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeWideErrorText, Common::NoErrorNumber,
    FunctionName, NoWide, [](const Common::ErrorNode*) { return "function,$module"; }};
const Common::ErrorKind kFunctionPathKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeWideErrorText, Common::NoErrorNumber,
    FunctionName, SecondText<kPath>, [](const Common::ErrorNode*) { return "function,path,$module"; }};
const Common::ErrorKind kFunctionFileNameKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeWideErrorText, Common::NoErrorNumber,
    FunctionName, SecondText<kFileName>, [](const Common::ErrorNode*) { return "function,filename,$module"; }};

Common::ErrorNode* CreateNode(const Common::ErrorKind* kind, Common::LineTag tag, std::uint32_t code,
                              const char16_t* text, const char* function, const char16_t* second) {
  // Code 0 stands for no error and gives null without allocating.
  if (code == 0) return nullptr;
  // Counts the two references plus the three texts. It must cover everything placed below, so a
  // further text has to be added here as well.
  std::size_t inline_bytes = kTextsAt - kFunctionAt + Common::ErrorInlineTextBytes(text) +
                             Common::ErrorInlineTextBytes(function) + Common::ErrorInlineTextBytes(second);
  Common::ErrorNode* node = Common::AllocateErrorNode(kind, tag, code, inline_bytes);
  // Running out of memory still gives an error node, so it cannot be confused with the null of
  // code 0.
  if (node == nullptr) return Common::ErrorNode::OutOfMemory();
  // Counted from the start of the node, unlike inline_bytes. Each PlaceText call takes the offset
  // by pointer, so the texts follow one another.
  std::size_t offset = kTextsAt;
  node->text = node->PlaceText(&offset, text);
  *node->InlineAt<std::uintptr_t>(kFunctionAt) = node->PlaceText(&offset, function);
  *node->InlineAt<std::uintptr_t>(kSecondAt) = node->PlaceText(&offset, second);
  return node;
}

struct Win32Mapping {
  DWORD win32;
  std::uint32_t code;
};

// Several Win32 errors may share one code, but each number appears once, as the search stops at
// the first match. Errors 18 and 38 give kEnd, which is how the end of a listing is told from a
// failed read.
constexpr Win32Mapping kWin32Map[] = {
    {1, file_error::kNotSupported},          // ERROR_INVALID_FUNCTION
    {1005, file_error::kNotSupported},       // ERROR_UNRECOGNIZED_VOLUME
    {2, file_error::kFileNotFound},          // ERROR_FILE_NOT_FOUND
    {3, file_error::kPathNotFound},          // ERROR_PATH_NOT_FOUND
    {5, file_error::kAccessDenied},          // ERROR_ACCESS_DENIED
    {32, file_error::kAccessDenied},         // ERROR_SHARING_VIOLATION
    {1326, file_error::kAccessDenied},       // ERROR_LOGON_FAILURE
    {8, file_error::kNoMemory},              // ERROR_NOT_ENOUGH_MEMORY
    {18, file_error::kEnd},                  // ERROR_NO_MORE_FILES
    {38, file_error::kEnd},                  // ERROR_HANDLE_EOF
    {19, file_error::kReadOnly},             // ERROR_WRITE_PROTECT
    {21, file_error::kDriveNotReady},        // ERROR_NOT_READY
    {33, file_error::kLockConflict},         // ERROR_LOCK_VIOLATION
    {39, file_error::kDiskFull},             // ERROR_HANDLE_DISK_FULL
    {112, file_error::kDiskFull},            // ERROR_DISK_FULL
    {67, file_error::kNetworkUnreachable},   // ERROR_BAD_NET_NAME
    {1203, file_error::kNetworkUnreachable}, // ERROR_NO_NET_OR_BAD_PATH
    {1231, file_error::kNetworkUnreachable}, // ERROR_NETWORK_UNREACHABLE
    {1232, file_error::kNetworkUnreachable}, // ERROR_HOST_UNREACHABLE
    {123, file_error::kRename},              // ERROR_INVALID_NAME
    {183, file_error::kAlreadyExists},       // ERROR_ALREADY_EXISTS
    {1219, file_error::kAlreadyExists},      // conflicting credentials for one server
    {1223, file_error::kCanceled},           // ERROR_CANCELLED
};

Common::Error MakeWithCause(Common::ErrorNode* (*make)(const Common::ErrorKind*, Common::LineTag, std::uint32_t,
                                                        const char16_t*, const char*, const char16_t*),
                            const Common::ErrorKind* kind, Common::LineTag tag, const char* function,
                            const char16_t* second, std::uint32_t code, const char16_t* text) {
  // Read first, since building the record allocates memory and could change the last error.
  DWORD win32 = GetLastError();
  // The passed code and text are defaults that stay when the error is not in the table. With kOpen
  // as default, error 32 gives kAccessDenied, while 87 leaves kOpen.
  MapWin32FileError(win32, &code, &text);
  Common::Error error(make(kind, tag, code, text, function, second));
  // The raw number is kept as the cause, so errors that map to the same code, such as 5 and 32,
  // can still be told apart.
  error.AddWin32Cause(static_cast<std::int32_t>(win32));
  return error;
}

}  // namespace

// Uses the code and text as given: unlike MakeFunctionError, it reads no last error, maps nothing
// and adds no cause.
Common::ErrorNode* CreateFunctionErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* text,
                                           const char* function) {
  return CreateNode(&kFunctionKind, tag, code, text, function, nullptr);
}

Common::ErrorNode* CreateFunctionPathErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* text,
                                               const char* function, const char16_t* path) {
  return CreateNode(&kFunctionPathKind, tag, code, text, function, path);
}

Common::ErrorNode* CreateFunctionFileNameErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* text,
                                                   const char* function, const char16_t* file_name) {
  return CreateNode(&kFunctionFileNameKind, tag, code, text, function, file_name);
}

// Writes both outputs on a match and leaves them alone otherwise, which lets callers pass in their
// defaults. Neither pointer may be null.
bool MapWin32FileError(DWORD win32_error, std::uint32_t* code, const char16_t** text) {
  for (const Win32Mapping& m : kWin32Map) {
    if (m.win32 == win32_error) {
      *code = m.code;
      *text = FileErrorText(m.code);
      return true;
    }
  }
  return false;
}

// Call it straight after the failing function, before anything else can change the last error.
Common::Error MakeFunctionError(Common::LineTag tag, const char* function, std::uint32_t default_code,
                                const char16_t* default_text) {
  return MakeWithCause(CreateNode, &kFunctionKind, tag, function, nullptr, default_code, default_text);
}

// Has the same need for an untouched last error; the path is copied into the record, so the
// caller's string may go away afterwards.
Common::Error MakeFunctionPathError(Common::LineTag tag, const char* function, const char16_t* path,
                                    std::uint32_t default_code, const char16_t* default_text) {
  return MakeWithCause(CreateNode, &kFunctionPathKind, tag, function, path, default_code, default_text);
}
