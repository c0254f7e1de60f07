// Win32 directories: the openers, comparison, special folders, watching, requests and iterators.
#include "fs/win32_dir.h"
#include "platform/base/path_chars.h"

#include <atomic>
#include <memory>
#include <new>

#include "foundation/tls_slot.h"
#include "fs/change_watcher.h"
#include "fs/file_time.h"
#include "fs/function_error.h"
#include "fs/win32_shell_dir.h"

namespace {

// Implements a Win32 directory: opening files and subfolders, comparing directories, finding
// special folders, watching for changes, answering requests and walking entries or drive letters.
// The file openers by name, identifier and iterator meet in open_rw and open_handle_file, where
// the handle is made and wrapped in a file object. Failures come back as null, with the cause
// stored as the object's error. Errors of temporary directories are moved into this object before
// those are destroyed. A non-zero watch_id_ links the object to the change watcher until
// watch(nullptr) or the destructor releases it.
std::atomic<shell_root_maker> g_shell_root_maker{nullptr};

class OwnerWindowSlot {
 public:
  OwnerWindowSlot() : index_(Common::TlsSlotAlloc(nullptr)) {}
  ~OwnerWindowSlot() {
    if (index_ != TLS_OUT_OF_INDEXES) Common::TlsSlotFree(index_);
  }
  DWORD index() const { return index_; }

 private:
  DWORD index_;
};

// Null covers a missing iterator, one with a pending error and one that stands on no entry; the
// openers turn it into a kOpen error.
const char16_t* NameOf(i_dir::iterator* it) {
  if (it == nullptr || it->error_pending()) return nullptr;
  return it->name();
}


}  // namespace

// A thread's window is kept as its bitwise complement, so a slot that was never set, which reads
// 0, means no window. If no slot could be allocated, the answer is null as well.
HWND ui_owner_window() {
  static OwnerWindowSlot slot;
  if (slot.index() == TLS_OUT_OF_INDEXES) return nullptr;
  auto stored = reinterpret_cast<std::uintptr_t>(Common::TlsSlotGet(slot.index()));
  return stored == 0 ? nullptr : reinterpret_cast<HWND>(~stored);
}

// In drive form only a letter and a colon pass, such as "c:"; the tests stop at the first
// mismatch, so a short name is not read past its end. Otherwise control and reserved characters
// are refused, and something besides spaces and dots is required: ".." and "" fail, ".a" passes.
bool is_plain_name(const char16_t* name, bool drive_form) {
  if (name == nullptr) return false;
  if (drive_form) {
    char16_t letter = platform::AsciiUpper(name[0]);
    return letter >= u'A' && letter <= u'Z' && name[1] == u':' && name[2] == u'\0';
  }
  bool substance = false;
  for (const char16_t* p = name; *p != u'\0'; ++p) {
    char16_t c = *p;
    if (c < 32) return false;
    switch (c) {
      case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|':
        return false;
      case u' ': case u'.':
        break;
      default:
        substance = true;
    }
  }
  return substance;
}

void set_shell_root_maker(shell_root_maker maker) { g_shell_root_maker.store(maker); }

// --- win32_dir: openers -------------------------------------------------------

win32_dir::~win32_dir() {
  // The watcher was given this object's address, so its entry has to go before the object does.
  if (watch_id_ != 0) watch_register(watch_id_, nullptr, nullptr, nullptr);
}

win32_file* win32_dir::open_handle_file(const char16_t* name, const security_provider* security, DWORD access,
                                        bool share, DWORD disposition) {
  // Without share, a reader still lets others read, while a handle that can write admits nobody
  // else.
  DWORD share_mode = share ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                           : ((access & GENERIC_WRITE) ? 0 : FILE_SHARE_READ);
  HANDLE handle = create_file_handle(name, security, access, share_mode, disposition, FILE_ATTRIBUTE_NORMAL);
  if (handle == nullptr) return nullptr;
  // The file object takes over the handle; if it cannot be allocated, the handle must be closed
  // here or it would leak.
  auto* file = new (std::nothrow) win32_file(handle);
  if (file == nullptr) {
    CloseHandle(handle);
    set_error(MakeFileError(0x6B14D39E00000001, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return file;
}

// Opens existing files only and keeps their contents. The null check also serves the forms by
// identifier and iterator, which pass on the result of NameOf unchecked.
rio_file* win32_dir::open_rw(const char16_t* name, DWORD access, bool share) {
  if (name == nullptr) {
    set_error(MakeFileError(0x6B14D39E00000002, file_error::kOpen));
    return nullptr;
  }
  return open_handle_file(name, nullptr, access, share, OPEN_EXISTING);
}

rio_file* win32_dir::open_file(const char16_t* name, bool share) { return open_rw(name, GENERIC_READ, share); }
rio_file* win32_dir::open_file_by_id(const file_identifier* id, bool share) {
  return open_rw(NameOf(id), GENERIC_READ, share);
}
rio_file* win32_dir::open_file_at(i_dir::iterator* it, bool share) {
  return open_rw(NameOf(it), GENERIC_READ, share);
}
ro_file* win32_dir::open_file_for_write(const char16_t* name, bool share) {
  return open_rw(name, GENERIC_WRITE, share);
}
ro_file* win32_dir::open_file_for_write_by_id(const file_identifier* id, bool share) {
  return open_rw(NameOf(id), GENERIC_WRITE, share);
}
ro_file* win32_dir::open_file_for_write_at(i_dir::iterator* it, bool share) {
  return open_rw(NameOf(it), GENERIC_WRITE, share);
}
rio_file* win32_dir::open_file_rw(const char16_t* name, bool share) {
  return open_rw(name, GENERIC_READ | GENERIC_WRITE, share);
}
rio_file* win32_dir::open_file_rw_by_id(const file_identifier* id, bool share) {
  return open_rw(NameOf(id), GENERIC_READ | GENERIC_WRITE, share);
}
rio_file* win32_dir::open_file_rw_at(i_dir::iterator* it, bool share) {
  return open_rw(NameOf(it), GENERIC_READ | GENERIC_WRITE, share);
}
rio_file* win32_dir::create_file_rw(const char16_t* name, bool share, const security_provider* security) {
  if (name == nullptr) {
    set_error(MakeFileError(0x6B14D39E00000003, file_error::kOpen));
    return nullptr;
  }
  // CREATE_ALWAYS empties a file that already exists, unlike the openers that go through open_rw.
  return open_handle_file(name, security, GENERIC_READ | GENERIC_WRITE, share, CREATE_ALWAYS);
}

rio_dir* win32_dir::open_dir(const char16_t* name) { return open_subdir(name); }

i_dir* win32_dir::open_dir_by_id(const file_identifier* id) {
  const char16_t* name = NameOf(id);
  if (name == nullptr) {
    set_error(MakeFileError(0x6B14D39E00000004, file_error::kOpen));
    return nullptr;
  }
  return open_dir(name);
}

i_dir* win32_dir::open_dir_at(i_dir::iterator* it) {
  const char16_t* name = NameOf(it);
  if (name == nullptr) {
    set_error(MakeFileError(0x6B14D39E00000005, file_error::kOpen));
    return nullptr;
  }
  return open_dir(name);
}

// --- comparing, special folders ----------------------------------------------

int win32_dir::compare_dir(i_dir* other) {
  if (other == nullptr) return 2;
  if (other == this) return 0;
  const char16_t* path = other->path();
  if (path == nullptr) return root_.empty() ? 0 : 2;
  std::u16string_view theirs(path);
  if (root_.empty()) return theirs.empty() ? 0 : 1;
  if (theirs.size() < root_.size() || !compare_chars(root_.c_str(), path, root_.size())) return 2;
  return theirs.size() > root_.size() ? 1 : 0;
}

i_dir* win32_dir::open_special(std::uint32_t kind) {
  switch (kind) {
    case entry_kind::kComputer:
      return open_dir(u"C:\\..");
    case 143: case 144: case 145: case 156: {
      // The shell only supplies the folder's path; the folder is then opened again by that path
      // through C:\.., and the shell objects are dropped.
      shell_root_maker maker = g_shell_root_maker.load();
      std::unique_ptr<i_dir> shell(maker == nullptr ? create_shell_root_dir() : maker());
      if (!shell) {
        set_error(MakeFileError(0x6B14D39E00000006, file_error::kOpen));
        return nullptr;
      }
      std::unique_ptr<i_dir> folder(shell->open_special(kind));
      if (!folder) {
        set_error(shell->TakeError());
        return nullptr;
      }
      const char16_t* folder_path = folder->path();
      // The text may belong to folder, so it is copied before folder is released.
      std::u16string path = folder_path == nullptr ? std::u16string() : std::u16string(folder_path);
      folder.reset();
      if (path.empty()) {
        set_error(MakeFileError(0x6B14D39E00000007, file_error::kOpen));
        return nullptr;
      }
      std::unique_ptr<i_dir> computer(open_dir(u"C:\\.."));
      if (!computer) return nullptr;
      i_dir* result = computer->open_dir(path.c_str());
      // Carries over the outcome, since computer is destroyed on return.
      set_error(computer->TakeError());
      return result;
    }
    default:
      set_not_supported();
      return nullptr;
  }
}

// --- watching ----------------------------------------------------------------

void win32_dir::watch(change_listener* listener) {
  if (listener == nullptr) {
    if (watch_id_ != 0) watch_register(watch_id_, nullptr, nullptr, nullptr);
    watch_id_ = 0;
    clear_error();
    return;
  }
  // A running watch keeps its registration and only changes the listener, so no new notification
  // handle is made.
  if (watch_id_ != 0) {
    watch_id_ = watch_register(watch_id_, nullptr, this, listener);
    clear_error();
    return;
  }
  if (root_.empty()) {
    set_error(MakeFileError(0x6B14D39E00000008, file_error::kOpen));
    return;
  }
  HANDLE handle = change_notification();
  if (handle == nullptr) return;
  watch_id_ = watch_register(0, handle, this, listener);
  if (watch_id_ == 0) {
    set_error(MakeFileError(0x6B14D39E00000009, file_error::kRead));
    return;
  }
  clear_error();
}

void win32_dir::rearm_watch() {
  if (watch_id_ != 0) watch_rearm(watch_id_);
}

// --- requests and unbuffered files --------------------------------------------

void win32_dir::control(void* request) {
  switch (RequestCodeOf(request)) {
    case request::kSPWD: {
      const auto* r = static_cast<const spwd_request*>(request);
      // Without a path the connection is made for this directory, otherwise for the subfolder,
      // whose error is fetched before it is destroyed.
      if (r->path == nullptr) {
        connect_network(r->user, r->password, ui_owner_window());
        return;
      }
      std::unique_ptr<win32_dir> sub(open_subdir(r->path));
      if (!sub) return;
      sub->connect_network(r->user, r->password, ui_owner_window());
      set_error(sub->TakeError());
      return;
    }
    case request::kGSYP:
      clear_error();
      static_cast<gsyp_request*>(request)->path = path();
      return;
    case request::kNCDR:
      clear_error();
      static_cast<ncdr_request*>(request)->dir = this;
      return;
    default:
      windows_dir::control(request);
      return;
  }
}

win32_nocache_file* win32_dir::open_nocache_file(const char16_t* name, std::uint32_t disposition, bool share) {
  // The limit of 2 keeps the index into kDispositions in range: 0 creates or empties, 1 opens an
  // existing file, 2 opens or creates. Unbuffered access works in whole sectors, so a sector size
  // of 0 is refused.
  if (sector_size_ == 0 || !is_plain_name(name, root_.empty()) || disposition > 2) {
    set_not_supported();
    return nullptr;
  }
  static constexpr DWORD kDispositions[] = {CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS};
  DWORD share_mode = share ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  HANDLE handle = create_file_handle(name, nullptr, GENERIC_READ | GENERIC_WRITE, share_mode,
                                     kDispositions[disposition], FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL);
  if (handle == nullptr) return nullptr;
  auto* file = new (std::nothrow) win32_nocache_file(handle, sector_size_);
  if (file == nullptr) {
    CloseHandle(handle);
    set_error(MakeFileError(0x6B14D39E0000000A, file_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return file;
}

win32_dir::letter_iterator* win32_dir::drives() { return new letter_iterator; }

// --- iterators ---------------------------------------------------------------

win32_dir::iterator::~iterator() { close_find(); }

void win32_dir::iterator::close_find() {
  if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  // Resetting find_ makes a second call harmless; the destructor calls this too.
  find_ = INVALID_HANDLE_VALUE;
}

const char16_t* win32_dir::iterator::name() { return on_entry() ? data_.cFileName : nullptr; }

const char16_t* win32_dir::iterator::short_name() {
  return on_entry() && data_.cAlternateFileName[0] != u'\0' ? data_.cAlternateFileName : nullptr;
}

std::uint64_t win32_dir::iterator::size() {
  // The high half is widened before the shift; high 1 and low 5 give 4294967301.
  return on_entry() ? (static_cast<std::uint64_t>(data_.nFileSizeHigh) << 32) | data_.nFileSizeLow : 0;
}

std::int64_t win32_dir::iterator::modification_time() {
  return on_entry() ? FileTimeToMilliseconds(data_.ftLastWriteTime) : 0;
}
std::int64_t win32_dir::iterator::creation_time() {
  return on_entry() ? FileTimeToMilliseconds(data_.ftCreationTime) : 0;
}
std::int64_t win32_dir::iterator::access_time() {
  return on_entry() ? FileTimeToMilliseconds(data_.ftLastAccessTime) : 0;
}

std::uint32_t win32_dir::iterator::attributes() { return on_entry() ? data_.dwFileAttributes : 0xFFFFFFFFu; }

bool win32_dir::iterator::is_hidden() { return !on_entry() || (data_.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0; }

std::uint32_t win32_dir::iterator::subfolder_hint() { return on_entry() && unc_ ? 2 : 1; }

// The drives are read once, with bit 0 for A, so one added later is not seen by this iterator.
win32_dir::letter_iterator::letter_iterator() : mask_(GetLogicalDrives()) {}

// Goes on from the letter after the current one, or from A when there is none: from C it tests bit
// 3 first. Past Z it drops the letter and stores kEnd, and that pending error makes further calls
// do nothing.
void win32_dir::letter_iterator::next() {
  if (error_pending()) return;
  kind_ = 0;
  char16_t from = letter_ == 0 ? u'A' : static_cast<char16_t>(letter_ + 1);
  for (char16_t c = from; c <= u'Z'; ++c) {
    if (mask_ & (1u << (c - u'A'))) {
      letter_ = c;
      name_[0] = c;
      return;
    }
  }
  letter_ = 0;
  set_error(MakeFileError(0x6B14D39E0000000B, file_error::kEnd));
}

// Accepts either case, and next goes on from the letter set here. A letter without a drive leaves
// no letter and kEnd.
void win32_dir::letter_iterator::place(char16_t letter) {
  kind_ = 0;
  char16_t c = platform::AsciiUpper(letter);
  if (c < u'A' || c > u'Z' || !(mask_ & (1u << (c - u'A')))) {
    letter_ = 0;
    set_error(MakeFileError(0x6B14D39E0000000C, file_error::kEnd));
    return;
  }
  letter_ = c;
  name_[0] = c;
}

file_identifier* win32_dir::letter_iterator::identifier() {
  if (!on_entry()) return nullptr;
  const unsigned char bytes[3] = {static_cast<unsigned char>(letter_), ':', 0};
  return new (std::nothrow) the_identifier(name_, bytes, sizeof bytes);
}

const char16_t* win32_dir::letter_iterator::name() { return on_entry() ? name_ : nullptr; }

std::uint32_t win32_dir::letter_iterator::kind() {
  if (!on_entry()) return entry_kind::kOtherDrive;
  // 0 marks a kind not asked for yet; next and place reset it, so the answer is kept only until
  // the iterator moves.
  if (kind_ == 0) {
    const char root[4] = {static_cast<char>(letter_), ':', '\\', '\0'};
    kind_ = entry_kind::FromDriveType(GetDriveTypeA(root));
  }
  return kind_;
}

void win32_dir::share_iterator::next() { set_not_supported_sticky(); }
