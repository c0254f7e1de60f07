// Errors naming the failing system call, and the translation of Win32 file errors.
//
//   HANDLE h = CreateFileW(path, ...);
//   if (h == INVALID_HANDLE_VALUE) {
//     set_error(MakeFunctionPathError(0x..., "OpenFileW", path, file_error::kOpen,
//                                     FileErrorText(file_error::kOpen)));
//     return nullptr;
//   }
//
// The records are `Common::ErrorNode` kinds of their own: "function" (a
// narrow text), with "path" or "filename" (wide) beside it. A text from the
// catalogue is stored as a pointer; other texts are copied in.
#pragma once

#include <cstdint>

#include "foundation/error.h"
#include "platform/win32/kernel/types.h"

// Code 0 gives null (no error); an allocation failure the out-of-memory
// record.
Common::ErrorNode* CreateFunctionErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* text,
                                           const char* function);
Common::ErrorNode* CreateFunctionPathErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* text,
                                               const char* function, const char16_t* path);
Common::ErrorNode* CreateFunctionFileNameErrorNode(Common::LineTag tag, std::uint32_t code, const char16_t* text,
                                                   const char* function, const char16_t* file_name);

// When the Win32 error is one the file model knows, replaces *code by its
// module-4 code and *text by that code's text, and returns true.
bool MapWin32FileError(DWORD win32_error, std::uint32_t* code, const char16_t** text);

// Call right after the failing call: GetLastError() is taken before anything
// else can change it, mapped to a file error code, and attached as the cause
// of a new function (or function-and-path) record tagged `tag`.
Common::Error MakeFunctionError(Common::LineTag tag, const char* function, std::uint32_t default_code,
                                const char16_t* default_text);
Common::Error MakeFunctionPathError(Common::LineTag tag, const char* function, const char16_t* path,
                                    std::uint32_t default_code, const char16_t* default_text);
