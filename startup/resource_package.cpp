// Opening the resource package and the resource files of a program.
#include "platform/base/path_chars.h"
#include "startup/resource_package.h"

#include <memory>
#include <mutex>

#include "foundation/system_utilities.h"
#include "fs/i_file.h"
#include "fs/winnt_dir.h"
#include "fs/zip_file.h"

namespace {

// Serves resource requests from one process-wide holder that keeps the open stream, the archive
// read through it, the settled lookup choice and the module path. OpenResourceFile tries the
// program's folder while the choice permits it, then passes the name to OpenPackagedFile, which
// gets the archive from OpenResourcePackage and opens the entry in it. Functions that use the
// holder's state do so under its lock.
enum class LookupChoice { kUndecided, kLooseFiles, kPackageOnly };

// The stream is declared first so that it outlives the archive over it.
struct PackageHolder {
  // Recursive because OpenResourceFile holds it while calling OpenPackagedFile, which locks again
  // and calls OpenResourcePackage, which locks a third time.
  std::recursive_mutex mutex;
  std::unique_ptr<rio_file> stream;
  std::unique_ptr<zip_file> zip;
  LookupChoice choice = LookupChoice::kUndecided;
  std::u16string module_path;  // empty: the process's program
};

PackageHolder& ThePackage() {
  static PackageHolder holder;
  return holder;
}

// The file whose folder and package hold the resources (the holder's lock is held).
std::u16string ResourceProgram(const PackageHolder& holder) {
  if (!holder.module_path.empty()) return holder.module_path;
  std::u16string program;
  Common::GetModulePathString(program);
  return program;
}


// Index where the last component starts: 7 for "C:\app\tool", 0 without a separator, the full
// length after a trailing one.
std::size_t LastComponent(const std::u16string& path) {
  std::size_t i = path.size();
  while (i > 0 && !platform::IsPathSeparator(path[i - 1])) --i;
  return i;
}

// The folder of an absolute path as a directory object, and the name in it.
std::unique_ptr<winnt_dir> FolderOf(const std::u16string& path, std::u16string* name) {
  std::size_t start = LastComponent(path);
  // A bare name has no folder, so it gives null instead of falling back to the current directory.
  if (start == 0) return nullptr;
  std::u16string root;
  if (!normalize_path(u"", path.substr(0, start).c_str(), false, &root)) return nullptr;
  *name = path.substr(start);
  return std::make_unique<winnt_dir>(root);
}

rio_file* OpenByPath(const std::u16string& path) {
  std::u16string name;
  std::unique_ptr<winnt_dir> folder = FolderOf(path, &name);
  if (!folder || name.empty()) return nullptr;
  return folder->open_file(name.c_str(), false);
}

// Maps one byte to one UTF-16 unit without decoding UTF-8; the unsigned cast keeps byte 0xE9 at
// U+00E9 instead of sign-extending it to 0xFFE9.
std::u16string Widen(const char* name) {
  std::u16string wide;
  for (const char* p = name; *p != '\0'; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace

std::u16string ResourcePackagePath(const std::u16string& program_path) {
  std::size_t start = LastComponent(program_path);
  std::size_t dot = program_path.find_last_of(u'.');
  // In "C:\dir.v2\tool" the dot is at 6 and the name starts at 10, so the dot belongs to a folder
  // and ".dat" is appended.
  if (dot == std::u16string::npos || dot <= start) return program_path + u".dat";
  return program_path.substr(0, dot) + u".dat";
}

zip_file* OpenResourcePackage() {
  PackageHolder& holder = ThePackage();
  std::lock_guard lock(holder.mutex);
  if (holder.zip) return holder.zip.get();
  if (!holder.stream) {
    const std::u16string program = ResourceProgram(holder);
    holder.stream.reset(OpenByPath(ResourcePackagePath(program)));
    if (!holder.stream) holder.stream.reset(OpenByPath(program));
    // Nothing is stored on failure, so the next request tries both paths again.
    if (!holder.stream) return nullptr;
  }
  holder.zip = std::make_unique<zip_file>(holder.stream.get());
  return holder.zip.get();
}

i_file* OpenPackagedFile(const char16_t* name) {
  PackageHolder& holder = ThePackage();
  std::lock_guard lock(holder.mutex);
  zip_file* package = OpenResourcePackage();
  if (package == nullptr || name == nullptr) return nullptr;
  return package->open_file(name, false);
}

i_file* ResourceOpenFromPackage(const char* name) {
  return name != nullptr ? OpenPackagedFile(Widen(name).c_str()) : nullptr;
}

i_file* OpenResourceFile(const char* name) {
  if (name == nullptr) return nullptr;
  PackageHolder& holder = ThePackage();
  std::lock_guard lock(holder.mutex);
  std::u16string wide = Widen(name);
  i_file* found = nullptr;
  if (holder.choice != LookupChoice::kPackageOnly) {
    const std::u16string program = ResourceProgram(holder);
    std::u16string ignored;
    if (std::unique_ptr<winnt_dir> folder = FolderOf(program, &ignored)) found = folder->open_file(wide.c_str(), false);
  }
  // Only the first request gets here undecided; a miss settles on the package even if the package
  // lacks the file too.
  if (holder.choice == LookupChoice::kUndecided) {
    holder.choice = found != nullptr ? LookupChoice::kLooseFiles : LookupChoice::kPackageOnly;
  }
  if (found != nullptr) return found;
  return OpenPackagedFile(wide.c_str());
}

i_file* ResourceOpenFromFolderOrPackage(const char* name) { return OpenResourceFile(name); }

void SetResourceModule(const std::u16string& module_path) {
  PackageHolder& holder = ThePackage();
  std::lock_guard lock(holder.mutex);
  // Leaves an already opened package and the lookup choice as they are.
  holder.module_path = module_path;
}

void ResetResourcePackageForTesting() {
  PackageHolder& holder = ThePackage();
  std::lock_guard lock(holder.mutex);
  // The archive goes before the stream it reads through.
  holder.zip.reset();
  holder.stream.reset();
  holder.choice = LookupChoice::kUndecided;
}
