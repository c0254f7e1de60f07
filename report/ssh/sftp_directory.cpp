// SFTP directories, files, iterators and the reconnecting accessor.
#include "report/ssh/sftp_directory.h"

#include <cstring>
#include <limits>
#include <memory>

#include "foundation/base64.h"
#include "foundation/text_conversion.h"
#include "report/ssh/sftp_login.h"
#include "report/ssh/wire.h"

namespace SSH {

namespace {

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

std::u16string ToWide(const std::string& text) {
  std::u16string out;
  Common::Utf8ToUtf16(out, text.data(), text.size());
  return out;
}

std::int64_t Milliseconds(const SftpAttributes& attributes, std::uint32_t flag, const SftpTime& time) {
  if ((attributes.valid & flag) == 0) return 0;
  return time.seconds * 1000 + time.nanoseconds / 1000000;
}

Common::Error WrongArgument() { return MakeFileError(0x2B90D35100000001, file_error::kOpen); }

}  // namespace

std::u16string JoinPath(const std::u16string& directory, const std::u16string& name) {
  std::vector<std::u16string> parts;
  auto add = [&parts](const std::u16string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t slash = text.find(u'/', start);
      if (slash == std::u16string::npos) slash = text.size();
      std::u16string part = text.substr(start, slash - start);
      if (part == u"..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != u".") {
        parts.push_back(std::move(part));
      }
      start = slash + 1;
    }
  };
  if (name.empty() || name[0] != u'/') add(directory);
  add(name);
  if (parts.empty()) return u"/";
  std::u16string joined;
  for (const std::u16string& part : parts) joined += u"/" + part;
  return joined;
}

std::uint32_t EntryKind(const SftpAttributes& attributes) {
  if (attributes.type != 0 && attributes.type != 5) {
    switch (attributes.type) {
      case 2: return entry_kind::kDirectory;
      case 3: return entry_kind::kSymbolicLink;
      case 6: return entry_kind::kSocket;
      case 7: return entry_kind::kCharacterDevice;
      case 8: return entry_kind::kBlockDevice;
      case 9: return entry_kind::kFifo;
      default: return entry_kind::kRegularFile;
    }
  }
  switch ((attributes.permissions >> 12) & 0xF) {
    case 4: return entry_kind::kDirectory;
    case 10: return entry_kind::kSymbolicLink;
    case 12: return entry_kind::kSocket;
    case 2: return entry_kind::kCharacterDevice;
    case 6: return entry_kind::kBlockDevice;
    case 1: return entry_kind::kFifo;
    default: return entry_kind::kRegularFile;
  }
}

// The accessor.

SFTPConnectionAccessor::SFTPConnectionAccessor(SFTPConnection* connection) : connection_(connection) {
  connection_->AddRef();
  Common::CriticalSectionGuard guard(&lock_);
  Session* session = connection_->session();
  host_ = session->host();
  port_ = session->port();
  user_ = session->user();
  password_ = session->password();
  host_key_blob_ = session->host_key_blob();
}

SFTPConnectionAccessor::~SFTPConnectionAccessor() {
  connection_->Release();
  WipeSecret(&password_);
}

SFTPConnection* SFTPConnectionAccessor::GetConnection() {
  Common::CriticalSectionGuard guard(&lock_);
  connection_->AddRef();
  return connection_;
}

bool SFTPConnectionAccessor::Reconnect() {
  Common::CriticalSectionGuard guard(&lock_);
  if (!connection_->IsDead()) return false;
  // Up to four sessions in a row without a working connection between
  // them; once they are spent, later operations fail without connecting.
  while (attempts_++ <= 3) {
    // The same host key as the first connection: a server that now
    // presents another one is not the server the user logged in to.
    Session* session = new Session(host_, port_ == 0 ? 22 : port_, host_key_blob_);
    if (!session->Usable()) {
      session->Release();
      continue;
    }
    if (OpenAuthenticatedSession(session, user_, password_) == nullptr) continue;
    connection_->Release();
    connection_ = new SFTPConnection(session);
    session->Release();
    if (!connection_->IsDead()) attempts_ = 0;
    return true;
  }
  return false;
}

// Iterators.

Iterator::Iterator(SFTPConnection* connection) : connection_(connection) { connection_->AddRef(); }

Iterator::~Iterator() { connection_->Release(); }

file_identifier* Iterator::identifier() {
  if (error_pending()) return nullptr;
  return new Identifier(name_);
}

std::uint64_t Iterator::compressed_size() {
  return (attributes_.valid & kAttrAllocationSize) ? attributes_.allocation_size : attributes_.size;
}

std::int64_t Iterator::modification_time() {
  return Milliseconds(attributes_, kAttrModifyTime, attributes_.modification_time);
}
std::int64_t Iterator::creation_time() { return Milliseconds(attributes_, kAttrCreateTime, attributes_.creation_time); }
std::int64_t Iterator::access_time() { return Milliseconds(attributes_, kAttrAccessTime, attributes_.access_time); }

std::uint32_t Iterator::permissions() {
  return (attributes_.valid & kAttrPermissions) ? attributes_.permissions : 0xFFFFFFFFu;
}

std::uint32_t Iterator::link_count() { return (attributes_.valid & kAttrLinkCount) ? attributes_.link_count : 1; }

StatIterator::StatIterator(SFTPConnection* connection, const std::u16string& path) : Iterator(connection) {
  std::size_t slash = path.rfind(u'/');
  name_ = slash == std::u16string::npos ? path : path.substr(slash + 1);
  set_error(connection_->LStat(ToUtf8(path), &attributes_));
}

void StatIterator::next() {
  if (!error_pending()) set_not_supported();
}

ScanIterator::ScanIterator(SFTPConnection* connection, const std::string& path) : Iterator(connection) {
  open_error_ = connection_->OpenDir(path, &handle_);
  set_error(open_error_);
  next();
}

ScanIterator::~ScanIterator() {
  if (!open_error_) connection_->Close(handle_);
}

void ScanIterator::next() {
  if (!error_pending()) set_error(open_error_);
  while (!error_pending()) {
    if (pending_.empty()) {
      set_error(connection_->ReadDir(handle_, &pending_));
      continue;
    }
    SftpNameEntry entry = std::move(pending_.front());
    pending_.erase(pending_.begin());
    if (entry.name == "." || entry.name == "..") continue;
    name_ = ToWide(entry.name);
    attributes_ = std::move(entry.attributes);
    return;
  }
}

// Files.

File::File(SFTPConnection* connection, std::string handle) : connection_(connection), handle_(std::move(handle)) {
  connection_->AddRef();
}

File::~File() {
  Close();
  connection_->Release();
}

Common::Error File::Close() {
  if (!open_) return Common::Error();
  open_ = false;
  return connection_->Close(handle_);
}

void File::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending() || length == 0 || position_ < 0) return;
  if (!open_) {
    set_error(MakeFileError(0x2B90D35100000002, file_error::kRead));
    return;
  }
  set_error(connection_->Read(handle_, static_cast<std::uint64_t>(position_), buffer, length, count));
  position_ += *count;
}

void File::write(const void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending() || length == 0 || position_ < 0) return;
  if (!open_) {
    set_error(MakeFileError(0x2B90D35100000003, file_error::kWrite));
    return;
  }
  set_error(connection_->Write(handle_, static_cast<std::uint64_t>(position_), buffer, length, count));
  position_ += *count;
}

void File::set_end(std::uint64_t offset) {
  if (error_pending()) return;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    set_error(MakeFileError(0x2B90D35100000004, file_error::kSeek));
    return;
  }
  Common::Error error = connection_->FSetStat(handle_, offset);
  std::uint64_t size = 0;
  if (!error) error = connection_->FStat(handle_, &size);
  // A server that takes the request and keeps the old size has not done it.
  if (!error && size != offset) error = MakeFileError(0x2B90D35100000005, file_error::kNotSupported);
  set_error(error);
}

std::uint64_t File::size() {
  std::uint64_t size = 0;
  Common::Error error = connection_->FStat(handle_, &size);
  if (!error) return size;
  if (!error_pending()) set_error(error);
  return 0;
}

std::uint64_t File::MoveTo(std::int64_t base, std::int64_t distance) {
  std::int64_t target = base + distance;
  if (target < 0) {
    set_error(MakeFileError(0x2B90D35100000006, file_error::kSeek));
    return 0;
  }
  position_ = target;
  return static_cast<std::uint64_t>(position_);
}

std::uint64_t File::seek(std::int64_t position) { return MoveTo(0, position); }
std::uint64_t File::tell(std::int64_t distance) { return MoveTo(position_, distance); }
std::uint64_t File::seek_end(std::int64_t distance) { return MoveTo(static_cast<std::int64_t>(size()), distance); }

// Directories.

Directory::Directory(SFTPConnectionAccessor* accessor, std::u16string path)
    : accessor_(accessor), path_(std::move(path)) {
  accessor_->AddRef();
}

Directory::Directory(SFTPConnection* connection, std::u16string path)
    : accessor_(new SFTPConnectionAccessor(connection)), path_(std::move(path)) {}

Directory::~Directory() { accessor_->Release(); }

template <typename Operation>
void Directory::Retry(const char16_t* name, Operation operation) {
  clear_error();
  std::u16string joined = JoinPath(path_, name == nullptr ? u"" : name);
  std::string utf8 = ToUtf8(joined);
  for (;;) {
    SFTPConnection* connection = accessor_->GetConnection();
    Common::Error outcome = operation(connection, utf8, joined);
    connection->Release();
    set_error(outcome);
    if (!outcome || !accessor_->Reconnect()) return;
  }
}

File* Directory::OpenPath(const char16_t* name, std::uint32_t mode) {
  File* file = nullptr;
  Retry(name, [&](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    std::string handle;
    Common::Error error = connection->Open(path, mode, &handle);
    if (!error) file = new File(connection, std::move(handle));
    return error;
  });
  return file;
}

const char16_t* Directory::ArgumentName(const file_identifier* id, iterator* it) {
  if (id != nullptr) {
    if (const auto* ours = dynamic_cast<const Identifier*>(id)) return ours->name().c_str();
  } else if (it != nullptr && !it->error_pending()) {
    return it->name();
  }
  set_error(WrongArgument());
  return nullptr;
}

File* Directory::OpenNamed(const file_identifier* id, iterator* it, std::uint32_t mode) {
  const char16_t* name = ArgumentName(id, it);
  return name == nullptr ? nullptr : OpenPath(name, mode);
}

rio_file* Directory::open_file_by_id(const file_identifier* id, bool) { return OpenNamed(id, nullptr, kOpenRead); }
rio_file* Directory::open_file_at(iterator* it, bool) { return OpenNamed(nullptr, it, kOpenRead); }
rio_file* Directory::open_file(const char16_t* name, bool) { return OpenPath(name, kOpenRead); }
ro_file* Directory::open_file_for_write_by_id(const file_identifier* id, bool) {
  return OpenNamed(id, nullptr, kOpenWrite);
}
ro_file* Directory::open_file_for_write_at(iterator* it, bool) { return OpenNamed(nullptr, it, kOpenWrite); }
ro_file* Directory::open_file_for_write(const char16_t* name, bool) { return OpenPath(name, kOpenWrite); }
rio_file* Directory::open_file_rw_by_id(const file_identifier* id, bool) {
  return OpenNamed(id, nullptr, kOpenReadWrite);
}
rio_file* Directory::open_file_rw_at(iterator* it, bool) { return OpenNamed(nullptr, it, kOpenReadWrite); }
rio_file* Directory::open_file_rw(const char16_t* name, bool) { return OpenPath(name, kOpenReadWrite); }
rio_file* Directory::create_file_rw(const char16_t* name, bool, const security_provider*) { return CreateFile(name); }

File* Directory::CreateFile(const char16_t* name) {
  File* file = OpenPath(name, kOpenCreate);
  if (error().GetCode() == file_error::kOpen) {
    Common::Error created = MakeFileError(0x2B90D35100000007, file_error::kCreate);
    if (Common::Error cause = error().GetCause()) created.SetCause(cause);
    set_error(created);
  }
  return file;
}

i_dir* Directory::open_dir_by_id(const file_identifier* id) {
  const char16_t* name = ArgumentName(id, nullptr);
  return name == nullptr ? nullptr : open_dir(name);
}

i_dir* Directory::open_dir_at(iterator* it) {
  const char16_t* name = ArgumentName(nullptr, it);
  return name == nullptr ? nullptr : open_dir(name);
}

rio_dir* Directory::open_dir(const char16_t* name) {
  clear_error();
  std::u16string joined = JoinPath(path_, name == nullptr ? u"" : name);
  if (joined != u"/") joined += u'/';
  return new Directory(accessor_, std::move(joined));
}

rio_dir* Directory::open_parent(const char16_t** path) {
  const char16_t* last = nullptr;
  for (const char16_t* p = *path; *p != u'\0'; ++p) {
    if (*p == u'/') last = p;
  }
  if (last == nullptr) return open_dir(u".");
  std::u16string parent(*path, last + 1);
  rio_dir* dir = open_dir(parent.c_str());
  if (dir != nullptr) *path = last + 1;
  return dir;
}

i_dir::iterator* Directory::iterate_from(const file_identifier* id) {
  const char16_t* name = ArgumentName(id, nullptr);
  return name == nullptr ? nullptr : find(name);
}

i_dir::iterator* Directory::find(const char16_t* name) {
  iterator* found = nullptr;
  Retry(name, [&](SFTPConnection* connection, const std::string&, const std::u16string& path) {
    auto it = std::make_unique<StatIterator>(connection, path);
    if (it->error_pending()) return it->TakeError();
    found = it.release();
    return Common::Error();
  });
  return found;
}

i_dir::iterator* Directory::iterate() {
  iterator* found = nullptr;
  Retry(nullptr, [&](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    auto it = std::make_unique<ScanIterator>(connection, path);
    if (it->error_pending()) return it->TakeError();
    found = it.release();
    return Common::Error();
  });
  return found;
}

i_dir::iterator* Directory::self_entry() { return find(nullptr); }

int Directory::compare_dir(i_dir* other) {
  auto* theirs = dynamic_cast<Directory*>(other);
  if (theirs == nullptr) return 2;
  if (theirs == this) return 0;
  const std::u16string& mine = path_;
  const std::u16string& that = theirs->path_;
  if (that.size() < mine.size()) return 2;
  if (mine.size() < that.size() && (mine.empty() || mine.back() != u'/') && that[mine.size()] != u'/') return 2;
  if (that == mine) return 0;
  return that.compare(0, mine.size(), mine) == 0 ? 1 : 2;
}

int Directory::compare_names(const file_identifier* a, const file_identifier* b) {
  const auto* first = dynamic_cast<const Identifier*>(a);
  const auto* second = dynamic_cast<const Identifier*>(b);
  if (first != nullptr && second != nullptr) return first->name().compare(second->name());
  if (first != nullptr) return 1;
  if (second != nullptr) return -1;
  return 0;
}

void Directory::delete_file(const char16_t* name) {
  std::unique_ptr<iterator> entry(find(name));
  if (!entry) return;
  Retry(name, [](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    return connection->Remove(path);
  });
}

void Directory::move(const char16_t* old_name, const char16_t* new_name) {
  std::string new_path = ToUtf8(JoinPath(path_, new_name == nullptr ? u"" : new_name));
  Retry(old_name, [&](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    return connection->Rename(path, new_path);
  });
}

void Directory::create_dir_secure(const char16_t* name, const security_provider*) {
  Retry(name, [](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    return connection->MkDir(path);
  });
}

void Directory::remove_dir(const char16_t* name) {
  std::unique_ptr<iterator> entry(find(name));
  if (!entry) return;
  Retry(name, [](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    return connection->RmDir(path);
  });
}

void Directory::set_permissions(const char16_t* name, std::uint32_t permissions) {
  Retry(name, [&](SFTPConnection* connection, const std::string& path, const std::u16string&) {
    return connection->SetStat(path, permissions);
  });
}

void Directory::control(void* request) {
  if (RequestCodeOf(request) != kLoginInfoTag) {
    rio_dir::control(request);
    return;
  }
  auto* info = static_cast<LoginInfo*>(request);
  SFTPConnection* connection = accessor_->GetConnection();
  Session* session = connection->session();
  const std::string& blob = session->host_key_blob();
  std::string key(Common::Base64EncodedLength(blob.size()), '\0');
  const auto* blob_bytes = reinterpret_cast<const std::uint8_t*>(blob.data());
  Common::Base64Encode(key.data(), blob_bytes, blob_bytes + blob.size());
  // One block of four texts, each ending in a zero byte.
  const std::string* texts[] = {&session->host(), &key, &session->user(), &session->password()};
  std::size_t total = 0;
  for (const std::string* text : texts) total += text->size() + 1;
  char* block = new char[total];
  char* at = block;
  const char* placed[4];
  for (int i = 0; i < 4; ++i) {
    std::memcpy(at, texts[i]->c_str(), texts[i]->size() + 1);
    placed[i] = at;
    at += texts[i]->size() + 1;
  }
  info->scheme = "sftp";
  info->host = placed[0];
  info->port = session->port();
  info->host_key = placed[1];
  info->user = placed[2];
  info->password = placed[3];
  info->reserved = 0;
  info->storage = block;
  clear_error();
  connection->Release();
}

}  // namespace SSH
