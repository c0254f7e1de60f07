// Test fixture for code over Windows Installer databases: real packages built
// with msitools' msibuild and read back with msiinfo, tools that share no code
// with the layer (libmsi aside, which is what they and the layer both stand on).
//
//   class ViewTest : public platform::testing::MsiTest {};
//   TEST_F(ViewTest, Reads) {
//     std::u16string pkg = BuildPackage("p", {"CREATE TABLE ...", "INSERT ..."});
//     ... MsiOpenDatabaseW(pkg.c_str(), MSIDBOPEN_READONLY, &db) ...
//     EXPECT_NE(ExportTable("p", "Property").find("Name\tValue"), std::string::npos);
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/msi/msi_types.h"
#include "platform/testing/platform_test.h"

namespace platform::testing {

// One call of a string function of the installer: a buffer (null for none)
// and its size in characters (null for none).
using InstallerStringCall = std::function<UINT(char16_t* buffer, DWORD* size)>;

// Checks the installer's buffer rules on a function whose text is `text`
// (not empty): without a buffer the length; a buffer of size 0 left alone;
// a buffer too short for the terminator filled as far as it goes with
// ERROR_MORE_DATA; room enough for the whole text; the size is the text's
// length after every call; a buffer without a size is refused.
void ExpectInstallerBufferRules(const std::u16string& text, const InstallerStringCall& call);

class MsiTest : public PlatformTest {
 protected:
  // Makes C:\pkg\<name>.msi with msibuild: an empty database with summary
  // information, then each SQL text run in order. Returns its Windows path.
  std::u16string BuildPackage(const std::string& name, const std::vector<std::string>& queries = {});
  // Imports tables into C:\pkg\<name>.msi (made first when absent) with
  // msibuild, each from its .idt text: column names, types and keys, then
  // the rows, tab-separated. Unlike SQL literals, rows may hold apostrophes.
  void ImportTables(const std::string& name, const std::vector<std::string>& idt_texts);
  // Imports a table from an .idt file into C:\pkg\<name>.msi (made first
  // when absent) with msibuild; the files of its stream columns are read
  // from <idt folder>/<table>/.
  void ImportTable(const std::string& name, const std::string& idt_host_path);
  // The host path of C:\pkg\<name>.msi.
  std::string PackageHostPath(const std::string& name) const;
  // msiinfo export of one table: its .idt text (column names, types, keys,
  // then the rows), with line ends as "\n". The streams of a table with a
  // stream column land as files in <root>/<table>/.
  std::string ExportTable(const std::string& name, const std::string& table);
  // The rows of an ExportTable text without its three header lines, each
  // split at its tabs.
  using ExportedRows = std::vector<std::vector<std::string>>;
  static ExportedRows ExportRows(const std::string& text);
  // msiinfo tables: the table names, one a line.
  std::string ListTables(const std::string& name);
  // msiinfo suminfo: the summary information as text.
  std::string SummaryText(const std::string& name);
  // Every table and stream of C:\pkg\<name>.msi as msidump writes them, file
  // name to content: two dumps are equal when the database did not change.
  std::map<std::string, std::string> DumpPackage(const std::string& name);

  // The views opened through the layer so far: every query of a table opens
  // one, so a difference of two counts is the queries made in between.
  static std::uint64_t ViewsOpened();

  // Runs a command line through the shell and returns its standard output;
  // the test fails when it exits with another status than 0.
  static std::string Run(const std::string& command);
  static std::string Quote(const std::string& text);

 private:
  // msibuild -i of each file, run in folder, into C:\pkg\<name>.msi.
  void ImportFiles(const std::string& name, const std::string& folder, const std::vector<std::string>& files);

  int dumps_ = 0;
  int imports_ = 0;
};

}  // namespace platform::testing
