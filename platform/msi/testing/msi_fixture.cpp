// msitools-backed packages for tests.
#include "platform/msi/testing/msi_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"

// libmsi keeps a few small allocations of its own past their use (its table
// import copies names it never frees); they are not the layer's leaks. Nor
// are fontconfig's font patterns, which cairo's font cache keeps until the
// process ends, in the tests that also draw text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmsi.so\nleak:libfontconfig.so\n"; }

namespace platform::testing {

std::string MsiTest::Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string MsiTest::Run(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " failed with status " << status;
  std::string clean;
  for (char c : output) {
    if (c != '\r') clean += c;
  }
  return clean;
}

std::string MsiTest::PackageHostPath(const std::string& name) const {
  return root() + "/drive_c/pkg/" + name + ".msi";
}

std::u16string MsiTest::BuildPackage(const std::string& name, const std::vector<std::string>& queries) {
  std::filesystem::create_directories(root() + "/drive_c/pkg");
  // msibuild takes the summary option last: its optional arguments run to the end.
  std::string command = std::string(MSIBUILD_PATH) + " " + Quote(PackageHostPath(name));
  for (const std::string& q : queries) command += " -q " + Quote(q);
  command += " -s " + Quote("Test Package") + " " + Quote("Test Maker") + " " + Quote("Intel;1033") + " " +
             Quote("11111111-2222-3333-4444-555555555555");
  Run(command);
  std::u16string path = u"C:\\pkg\\";
  for (char c : name) path += static_cast<char16_t>(c);
  return path + u".msi";
}

void MsiTest::ImportTables(const std::string& name, const std::vector<std::string>& idt_texts) {
  std::vector<std::string> files;
  for (const std::string& text : idt_texts) {
    files.push_back("import" + std::to_string(imports_++) + ".idt");
    std::ofstream(root() + "/" + files.back(), std::ios::binary) << text;
  }
  ImportFiles(name, root(), files);
}

void MsiTest::ImportTable(const std::string& name, const std::string& idt_host_path) {
  std::filesystem::path idt(idt_host_path);
  ImportFiles(name, idt.parent_path().string(), {idt.filename().string()});
}

void MsiTest::ImportFiles(const std::string& name, const std::string& folder, const std::vector<std::string>& files) {
  std::filesystem::create_directories(root() + "/drive_c/pkg");
  // msibuild looks the stream files up from the current folder.
  std::string command = "cd " + Quote(folder) + " && " + MSIBUILD_PATH + " " + Quote(PackageHostPath(name));
  for (const std::string& file : files) command += " -i " + Quote(file);
  Run(command);
}

std::string MsiTest::ExportTable(const std::string& name, const std::string& table) {
  // msiinfo writes a table's streams as files below the current directory;
  // they belong with the test's own files.
  return Run("cd " + Quote(root()) + " && " + std::string(MSIINFO_PATH) + " export " + Quote(PackageHostPath(name)) +
             " " + Quote(table));
}

MsiTest::ExportedRows MsiTest::ExportRows(const std::string& text) {
  ExportedRows rows;
  std::istringstream lines(text);
  std::string line;
  for (int header = 0; header < 3 && std::getline(lines, line); ++header) {
  }
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

std::string MsiTest::ListTables(const std::string& name) {
  return Run(std::string(MSIINFO_PATH) + " tables " + Quote(PackageHostPath(name)));
}

std::string MsiTest::SummaryText(const std::string& name) {
  return Run(std::string(MSIINFO_PATH) + " suminfo " + Quote(PackageHostPath(name)));
}

std::map<std::string, std::string> MsiTest::DumpPackage(const std::string& name) {
  std::string dir = root() + "/dump" + std::to_string(dumps_++);
  std::filesystem::create_directories(dir);
  // msidump writes the files of a table's stream column (Binary/<row>...)
  // into the current folder: run it in the dump's own, so they are compared too.
  Run("cd " + Quote(dir) + " && " + MSIDUMP_PATH + " -t -s -d " + Quote(dir) + " " + Quote(PackageHostPath(name)));
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[std::filesystem::relative(entry.path(), dir).string()] = text.str();
  }
  return files;
}

std::uint64_t MsiTest::ViewsOpened() { return FaultCallCountForTesting("MsiDatabaseOpenViewW"); }

void ExpectInstallerBufferRules(const std::u16string& text, const InstallerStringCall& call) {
  const auto length = static_cast<DWORD>(text.size());
  struct Case {
    const char* name;
    bool with_buffer;
    DWORD size;
    UINT result;
    std::u16string held;  // what the buffer holds afterwards
  };
  const Case cases[] = {
      {"no buffer reports the length", false, 0, ERROR_SUCCESS, u""},
      {"a buffer of size 0 is left alone", true, 0, ERROR_MORE_DATA, u"#"},
      {"no room for the terminator truncates", true, length, ERROR_MORE_DATA, text.substr(0, text.size() - 1)},
      {"exact room succeeds", true, length + 1, ERROR_SUCCESS, text},
      {"more room succeeds", true, length + 32, ERROR_SUCCESS, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string buffer(text.size() + 32, u'\0');
    buffer[0] = u'#';
    DWORD size = c.size;
    EXPECT_EQ(call(c.with_buffer ? buffer.data() : nullptr, &size), c.result);
    EXPECT_EQ(size, length);
    if (c.with_buffer) {
      EXPECT_EQ(std::u16string(buffer.c_str()), c.held);
    }
  }
  char16_t buffer[8];
  EXPECT_EQ(call(buffer, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

}  // namespace platform::testing
