// Environment variables: the Win32 functions and the run-time library's
// wide forms.
//
// There is one environment, the host process's, shared by both families of
// functions (a child process started later inherits it). Names compare
// without regard to case, as on Windows.
#pragma once

#include "platform/win32/kernel/types.h"

// The length without the terminator on success; with a short buffer the size
// needed including the terminator; 0 and ERROR_ENVVAR_NOT_FOUND when unset.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

// The run-time library's forms. _wgetenv's result stays valid until the
// variable next changes; _wputenv takes "name=value", and "name=" removes.
const WCHAR* _wgetenv(const WCHAR* name);
int _wputenv(const WCHAR* assignment);

inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// Replaces each %NAME% of a set variable by its value (unset names and a lone
// "%" stay as they are). Returns the size needed in characters, terminator
// included; the text is written only when it fits; 0 on failure.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
