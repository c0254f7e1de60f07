// A second process for the tests of kernel objects and files shared between
// processes. It reads one command per line from standard input and answers
// each with one line on standard output, so a test drives it step by step
// and knows, when an answer arrives, that the step has happened:
//
//   create-mutex N OWN | open-mutex N | release-mutex N
//   create-event N MANUAL INITIAL | open-event N | set N | reset N
//   create-semaphore N INITIAL MAXIMUM | open-semaphore N | release-semaphore N COUNT
//   wait N MS                       WaitForSingleObject's result
//   close N
//   open-file N PATH ACCESS SHARE DISPOSITION   (hexadecimal numbers)
//   lock N OFFSET LENGTH FLAGS | unlock N OFFSET LENGTH
//   read N OFFSET COUNT | write N OFFSET TEXT | delete PATH
//   mkdir PATH | rmdir PATH | move OLD NEW
//   exit CODE                       ends the process the ordinary way
//
// N is the probe's own name for the handle; a kernel object's name is N too.
// Answers: "ok <value>" (the result, or the last error after a creation) or
// "fail <error>".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "platform/base/utf.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/waitable.h"

namespace {

std::map<std::string, HANDLE> g_handles;

std::string Answer(bool ok, DWORD value) { return (ok ? "ok " : "fail ") + std::to_string(value); }

std::string Created(HANDLE h, const std::string& name) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Answer(false, GetLastError());
  DWORD error = GetLastError();
  g_handles[name] = h;
  return Answer(true, error);
}

DWORD Hex(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 16)); }

OVERLAPPED At(ULONGLONG offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

std::string Run(std::istringstream& in) {
  std::string command, name;
  in >> command >> name;
  std::u16string wide = platform::ToUtf16(name);
  HANDLE h = g_handles.count(name) ? g_handles[name] : nullptr;
  if (command == "create-mutex") {
    int own = 0;
    in >> own;
    return Created(CreateMutexW(nullptr, own, wide.c_str()), name);
  }
  if (command == "open-mutex") return Created(OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str()), name);
  if (command == "create-event") {
    int manual = 0, initial = 0;
    in >> manual >> initial;
    return Created(CreateEventW(nullptr, manual, initial, wide.c_str()), name);
  }
  if (command == "open-event") return Created(OpenEventW(SYNCHRONIZE, FALSE, wide.c_str()), name);
  if (command == "create-semaphore") {
    LONG initial = 0, maximum = 0;
    in >> initial >> maximum;
    return Created(CreateSemaphoreW(nullptr, initial, maximum, wide.c_str()), name);
  }
  if (command == "open-semaphore") return Created(OpenSemaphoreW(SYNCHRONIZE, FALSE, wide.c_str()), name);
  if (command == "release-mutex") return ReleaseMutex(h) ? Answer(true, 0) : Answer(false, GetLastError());
  if (command == "set") return SetEvent(h) ? Answer(true, 0) : Answer(false, GetLastError());
  if (command == "reset") return ResetEvent(h) ? Answer(true, 0) : Answer(false, GetLastError());
  if (command == "release-semaphore") {
    LONG count = 0, previous = 0;
    in >> count;
    return ReleaseSemaphore(h, count, &previous) ? Answer(true, static_cast<DWORD>(previous))
                                                 : Answer(false, GetLastError());
  }
  if (command == "wait") {
    DWORD ms = 0;
    in >> ms;
    DWORD rc = WaitForSingleObject(h, ms);
    return rc == WAIT_FAILED ? Answer(false, GetLastError()) : Answer(true, rc);
  }
  if (command == "close") {
    g_handles.erase(name);
    return CloseHandle(h) ? Answer(true, 0) : Answer(false, GetLastError());
  }
  if (command == "open-file") {
    std::string path, access, share, disposition;
    in >> path >> access >> share >> disposition;
    std::u16string file = platform::ToUtf16(path);
    return Created(CreateFileW(file.c_str(), Hex(access), Hex(share), nullptr, Hex(disposition), 0, nullptr), name);
  }
  if (command == "lock" || command == "unlock") {
    ULONGLONG offset = 0, length = 0;
    std::string flags;
    in >> offset >> length >> flags;
    OVERLAPPED o = At(offset);
    BOOL ok = command == "lock" ? LockFileEx(h, Hex(flags), 0, static_cast<DWORD>(length),
                                             static_cast<DWORD>(length >> 32), &o)
                                : UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o);
    return ok ? Answer(true, 0) : Answer(false, GetLastError());
  }
  if (command == "read" || command == "write") {
    LONGLONG offset = 0;
    std::string text;
    in >> offset >> text;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return Answer(false, GetLastError());
    DWORD done = 0;
    if (command == "read") {
      char buffer[256];
      DWORD count = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
      if (count > sizeof buffer) count = sizeof buffer;
      return ReadFile(h, buffer, count, &done, nullptr) ? Answer(true, done) : Answer(false, GetLastError());
    }
    return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ? Answer(true, done)
                                                                                      : Answer(false, GetLastError());
  }
  if (command == "delete") {
    std::u16string file = platform::ToUtf16(name);
    return DeleteFileW(file.c_str()) ? Answer(true, 0) : Answer(false, GetLastError());
  }
  if (command == "mkdir" || command == "rmdir") {
    std::u16string dir = platform::ToUtf16(name);
    BOOL ok = command == "mkdir" ? CreateDirectoryW(dir.c_str(), nullptr) : RemoveDirectoryW(dir.c_str());
    return ok ? Answer(true, 0) : Answer(false, GetLastError());
  }
  if (command == "move") {
    std::string target;
    in >> target;
    std::u16string from = platform::ToUtf16(name), to = platform::ToUtf16(target);
    return MoveFileExW(from.c_str(), to.c_str(), 0) ? Answer(true, 0) : Answer(false, GetLastError());
  }
  if (command == "exit") std::exit(std::atoi(name.c_str()));
  return "unknown";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::cout << Run(in) << std::endl;
  }
  return 0;
}
