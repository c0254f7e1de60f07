// The program's resource package and the files a program opens as resources.
//
// Every program carries its catalogue, "resource.xml" and other data files
// in a zip archive: a file beside the program named after it with the
// extension ".dat" ("Palisor.exe" -> "Palisor.dat"), else an archive
// appended to the program file itself. A loose file in the program's folder
// takes the place of a packaged one, so a build can be patched without
// being rebuilt; the current directory is never searched, so a program
// started from a folder someone else controls cannot be handed a planted
// catalogue or "resource.xml".
//
//   std::unique_ptr<i_file> file(OpenResourceFile("resource.xml"));
//
// The package is opened at the first resource access and kept until exit.
// Whether loose files are looked for at all is decided once, by the first
// resource opened: found loose, loose files come first for the rest of the
// run; otherwise only the package is used. First use is serialised.
#pragma once

#include <string>

class i_file;
class zip_file;

// The package, opened on first use (a ".dat" file that is not a zip archive
// gives a package whose files cannot be opened; the program file is then
// not tried); null when neither file could be opened.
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

// Forgets the package and the lookup choice, so the next access decides
// anew.
void ResetResourcePackageForTesting();
