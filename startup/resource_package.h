// The program's resource package and the files a program opens as resources.
//
// A program's catalogue, "resource.xml" and other data files ship in a zip
// archive: "<program>.dat" in the program's folder ("Palisor.exe" ->
// "Palisor.dat"), or failing that a zip appended to the program file. A
// loose file in the program's folder
// takes the place of a packaged one, so a build can be patched without
// being rebuilt; the current directory is never searched, so a program
// started from a folder someone else controls cannot be handed a planted
// catalogue or "resource.xml".
//
//   std::unique_ptr<i_file> file(OpenResourceFile("resource.xml"));
//
// The archive is opened lazily, on the first resource request, and stays
// open until exit. That first request also settles the lookup order for the
// whole run: if it was served by a loose file, loose files are preferred from
// then on, and if not, only the archive is consulted. First use is serialised.
#pragma once

#include <string>

class i_file;
class zip_file;

// The resource archive, opened lazily; null if opening failed for both the
// ".dat" file and the program file. A ".dat" file that exists but is no zip
// still wins: the result then opens no files, and the program file is not
// tried.
zip_file* OpenResourcePackage();

// A file inside the package, owned by the caller, or null.
i_file* OpenPackagedFile(const char16_t* name);
i_file* ResourceOpenFromPackage(const char* name);

// The named file from the program's folder (unless only the package is
// used), else from the package; null when neither has it. This is the
// resource-open hook's default.
i_file* OpenResourceFile(const char* name);
i_file* ResourceOpenFromFolderOrPackage(const char* name);

// The package name for a program path: the last "." of the path's last
// component and what follows it replaced by ".dat", or ".dat" appended when
// that component has no "." or only a leading one.
std::u16string ResourcePackagePath(const std::u16string& program_path);

// Makes the file of a library the "program" whose folder and package serve
// the resources of the code that carries this copy of the lookup: a library
// with a package of its own ("Corvane.dll" beside "Corvane.dat") names its
// own file before its first resource request, since the process's program
// is someone else's. Until then, and with an empty path, the program is the
// process's own.
void SetResourceModule(const std::u16string& module_path);

// Forgets the package and the lookup choice, so the next access decides
// anew.
void ResetResourcePackageForTesting();
