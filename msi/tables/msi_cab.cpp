// The Media row.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_cab.h"

#include <algorithm>

#include "foundation/unicode_layer.h"
#include "fs/file_handle.h"
#include "msi/core/error.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/modules/win32.h"

namespace Msi {

namespace {

// What the cabinet maker leaves in the current folder besides the cabinet.
const char16_t* const kMakerReport = u"setup.rpt";
const char16_t* const kMakerFileList = u"setup.inf";
// The command line's room, the terminating zero included.
constexpr std::size_t kCommandLineRoom = 512;

// The directive file's one-byte text; a character it cannot hold would be
// read back as another, so Msi::Error 90.
std::string DirectiveText(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    if (c > 0xFF) throw Error(0x67AA3A2F00000104, kCodeDirectiveFile, u"A directive file cannot hold " + text);
    bytes += static_cast<char>(c);
  }
  return bytes;
}

// Deletes the work files of a cabinet maker's run on every path.
class MakerFiles {
 public:
  explicit MakerFiles(std::u16string directive_file) : directive_file_(std::move(directive_file)) {}
  MakerFiles(const MakerFiles&) = delete;
  MakerFiles& operator=(const MakerFiles&) = delete;
  ~MakerFiles() {
    Windows::LayerNT* layer = Windows::GetLayer();
    for (const std::u16string& name : {directive_file_, std::u16string(kMakerReport), std::u16string(kMakerFileList)}) {
      layer->DeleteFileW(name.c_str());
    }
  }

 private:
  std::u16string directive_file_;
};

}  // namespace

MsiCab::MsiCab(MsiPackage* package, const std::u16string& name, const std::u16string& directive_file)
    : TextRow(package), directive_file_(directive_file) {
  AssignText(kCabinet, name);
}

MsiCab::MsiCab(MsiPackage* package, const std::u16string& disk_id, const std::u16string& name,
               const std::u16string& directive_file)
    : MsiCab(package, name, directive_file) {
  AssignText(kDiskId, disk_id);
  AssignText(kLastSequence, u"0");
  added_ = true;
}

void MsiCab::Remove() { Package()->RemoveCab(*this); }

void MsiCab::OnSaved(bool /*write_now*/) {
  // A cabinet read from its row and given nothing is the package's as it
  // stands: rebuilding it from an empty list would empty it.
  if (!added_ && file_keys_.empty()) return;
  Build();
}

void MsiCab::Build() {
  // The name of the file, as the stream's name too: without the "#" of a
  // row that embeds it.
  std::u16string name = Name();
  const bool embedded = !external_ || (!name.empty() && name.front() == u'#');
  if (!name.empty() && name.front() == u'#') name.erase(0, 1);
  {
    MakerFiles work(directive_file_);
    WriteDirectives();
    RunCabinetMaker();
  }
  const std::u16string path = Package()->Path() + u"\\" + name;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw Error(0x67AA3A2F00000105, kCodeCabinetMaker, u"makecab.exe made no cabinet " + path);
  }
  if (embedded) Embed(name, path);
}

void MsiCab::WriteDirectives() {
  // Lines end in CR LF, as a text-mode write of the C library gives them.
  std::u16string name = Name();
  if (!name.empty() && name.front() == u'#') name.erase(0, 1);
  std::string text =
      ".OPTION EXPLICIT\r\n"
      ".Set UniqueFiles=\"ON\"\r\n"
      ".Set MaxDiskSize=0\r\n"
      ".Set MaxCabinetSize=0\r\n"
      ";.Set GenerateInf=OFF\r\n"
      ";.Set CompressionType=LZX\r\n"
      ".Set Compress=ON\r\n";
  text += ".Set CabinetNameTemplate=" + DirectiveText(name) + "\r\n";
  text += ".Set DiskDirectory1=" + DirectiveText(Package()->Path()) + "\r\n";
  for (const std::u16string& key : file_keys_) {
    MsiFile* file = Package()->GetFile(key);
    if (file == nullptr) continue;
    // Quoted: a source path may hold blanks, which would end it otherwise.
    text += "\"" + DirectiveText(file->SourcePath()) + "\" " + DirectiveText(key) + "\r\n";
  }
  FileHandle directives(directive_file_.c_str(), GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!directives.is_open()) {
    throw Error(0x67AA3A2F00000106, kCodeDirectiveFile, u"The directive file " + directive_file_ + u" cannot be made");
  }
  DWORD written = 0;
  if (!WriteFile(directives.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    throw Error(0x67AA3A2F00000107, kCodeDirectiveFile, u"The directive file " + directive_file_ + u" cannot be written");
  }
}

void MsiCab::RunCabinetMaker() {
  std::u16string command = u"makecab.exe /f " + directive_file_;
  if (command.size() >= kCommandLineRoom) {
    throw Error(0x67AA3A2F00000108, kCodeDirectiveFile, u"The directive file's path is too long: " + directive_file_);
  }
  std::u16string line = command;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!Windows::GetLayer()->CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                           nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    DbError failure(0x67AA3A2F00000109, 1200, u"makecab.exe cannot be started");
    failure.AddWin32Cause(static_cast<std::int32_t>(error));
    throw failure;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // A maker that failed leaves no cabinet, or one that does not hold the
  // files: neither may become the package's.
  if (exit_code != 0) {
    throw Error(0x67AA3A2F0000010A, kCodeCabinetMaker,
                u"makecab.exe failed with exit code " + IntToString(static_cast<int>(exit_code), 10));
  }
}

void MsiCab::Embed(const std::u16string& name, const std::u16string& path) {
  struct CabinetFile {
    const std::u16string& path;
    ~CabinetFile() { Windows::GetLayer()->DeleteFileW(path.c_str()); }
  } cabinet{path};
  try {
    MsiStatement insert(*Database());
    insert.SetSql(u"Insert Into `_Streams` (`Name`, `Data`) Values (?, ?)");
    insert.AddParameter(name);
    insert.AddParameter(path, ParameterKind::Stream);
    try {
      insert.Execute(nullptr);
    } catch (const DbError&) {
      // The package has a stream of that name: it takes the new bytes.
      MsiStatement update(*Database());
      update.SetSql(u"Update `_Streams` Set `Data` = ? Where `Name` = ?");
      update.AddParameter(path, ParameterKind::Stream);
      update.AddParameter(name);
      update.Execute(nullptr);
    }
  } catch (const Error& e) {
    Wrap<Error>(0x67AA3A2F0000010B, kCodeEmbedding, e);
  }
}

void MsiCab::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  if (!external_) RowField<Description>(row, kCabinet) = u"#" + Name();
}

void MsiCab::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  read_last_sequence_ = StringToInt(Text(kLastSequence));
}

template <>
std::unique_ptr<MsiCab> LoadRowObject<MsiCab>(MsiRow& row, MsiPackage* package) {
  auto cab = std::make_unique<MsiCab>(package, MsiCab::kDefaultName, MsiCab::kDirectiveFile);
  cab->ReadRow(row);
  return cab;
}

void MsiCab::AddFile(MsiFile& file) {
  const std::u16string key = file.File();
  if (std::find(file_keys_.begin(), file_keys_.end(), key) != file_keys_.end()) {
    throw Error(0x67AA3A2F00000101, kCodeFileListed);
  }
  file_keys_.push_back(key);
  file.SetAttributes(IMsiFile::kVital | IMsiFile::kCompressed);
  file.SetCabinet(*this);
}

std::int32_t MsiCab::NumberFiles(std::int32_t start) {
  // Its files could be packed only without those it holds already.
  if (!added_ && !file_keys_.empty() && read_last_sequence_ > start) {
    throw Error(0x67AA3A2F0000010C, kCodeCabinetHoldsFiles,
                u"Files cannot be added to the cabinet of disk " + DiskId() + u": it holds files already");
  }
  // The files the row already covers keep their numbers: new ones follow.
  std::int32_t last = std::max(start, read_last_sequence_);
  for (const std::u16string& key : file_keys_) {
    // A file the package no longer has takes no number.
    MsiFile* file = Package()->GetFile(key);
    if (file == nullptr) continue;
    ++last;
    file->SetSequence(IntToString(last, 10));
  }
  if (file_keys_.empty() && !IsRegistered()) return last;
  const std::u16string text = IntToString(last, 10);
  if (Text(kLastSequence) != text) SetText(kLastSequence, text);
  return last;
}

}  // namespace Msi
