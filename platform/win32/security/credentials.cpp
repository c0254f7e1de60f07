// The credential manager over an owner-only store file per user.
//
// Store format: one line per credential, fields separated by blanks, each
// string or byte field in hexadecimal ("-" for a null string, "=" for an
// empty one): type flags persist written target comment alias user blob
// attribute-count, then keyword flags value per attribute.
#include "platform/win32/security/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/timing.h"
#include "platform/win32/security/secret_setting.h"
#include "platform/win32/security/user_name.h"

namespace platform {
namespace {

// Keeps a user's credentials in a text file and serves them through the Cred* calls, which also
// turn certificate hashes and user names into "@@" text and back. The calls that write, read,
// delete and enumerate hold g_store_mutex while Load reads the whole store into a list of Stored;
// those that change the list then Save it whole. Found credentials pass through Fill into a Block,
// which becomes one malloc block for CredFree. The marshal pair works through Encode and Decode
// and leaves the store alone. Every call except CredFree asks CheckFault before doing anything
// else.
struct Attribute {
  std::u16string keyword;
  DWORD flags = 0;
  std::string value;
};

// One credential in memory, owning its strings and bytes. A missing comment, alias or user is
// distinct from an empty one and stays so through a save and load. The blob has no such
// distinction: null and empty are both zero bytes.
struct Stored {
  DWORD type = 0;
  DWORD flags = 0;
  DWORD persist = 0;
  // A FILETIME as one 64-bit number, high half first.
  ULONGLONG written = 0;
  std::u16string target;
  std::optional<std::u16string> comment;
  std::optional<std::u16string> alias;
  std::optional<std::u16string> user;
  std::string blob;
  std::vector<Attribute> attributes;
};

// The "=" mark keeps an empty field visible. With nothing between the blanks, the >> in Parse
// would skip on and take the next field in its place.
std::string HexField(const void* bytes, std::size_t size) {
  return size == 0 ? "=" : HexBytes(bytes, size);
}

// The hexadecimal covers the UTF-16 units as they lie in memory, so on a little-endian host "A"
// becomes 4100. Blanks and line breaks inside a text therefore cannot upset the line format.
std::string TextField(const std::optional<std::u16string>& text) {
  if (!text) return "-";
  return HexField(text->data(), text->size() * sizeof(char16_t));
}

// Undoes HexField. The output is cleared first, so it is empty after a false return.
bool BytesOf(const std::string& field, std::string* out) {
  out->clear();
  if (field == "=") return true;
  std::optional<std::string> bytes = BytesFromHex(field);
  if (!bytes) return false;
  *out = std::move(*bytes);
  return true;
}

// Undoes TextField. Each UTF-16 unit takes two bytes, so four bytes give two units and three bytes
// make the field invalid. On false, *out is left as it was.
bool TextOf(const std::string& field, std::optional<std::u16string>* out) {
  if (field == "-") {
    out->reset();
    return true;
  }
  std::string bytes;
  if (!BytesOf(field, &bytes) || bytes.size() % 2 != 0) return false;
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), bytes.size());
  *out = std::move(text);
  return true;
}

// The order here must stay the one Parse reads. With type 1, persist 2, target "A" and nothing
// else set, a little-endian host writes "1 0 2", the time, then "4100 - - - = 0".
std::string Line(const Stored& c) {
  std::ostringstream out;
  out << c.type << ' ' << c.flags << ' ' << c.persist << ' ' << c.written << ' ' << TextField(c.target) << ' '
      << TextField(c.comment) << ' ' << TextField(c.alias) << ' ' << TextField(c.user) << ' '
      << HexField(c.blob.data(), c.blob.size()) << ' ' << c.attributes.size();
  for (const Attribute& a : c.attributes) {
    out << ' ' << TextField(a.keyword) << ' ' << a.flags << ' ' << HexField(a.value.data(), a.value.size());
  }
  return out.str();
}

// On false, *c may be partly filled and has to be dropped, as Load does. The attributes are
// appended, so *c must start out empty.
bool Parse(const std::string& line, Stored* c) {
  std::istringstream in(line);
  std::string target, comment, alias, user, blob;
  std::size_t count = 0;
  if (!(in >> c->type >> c->flags >> c->persist >> c->written >> target >> comment >> alias >> user >> blob >> count)) {
    return false;
  }
  std::optional<std::u16string> text;
  // "-" decodes well but means null, and a credential must have a target.
  if (!TextOf(target, &text) || !text) return false;
  c->target = *text;
  if (!TextOf(comment, &c->comment) || !TextOf(alias, &c->alias) || !TextOf(user, &c->user)) return false;
  // The count is tested before the loop, so a line claiming more attributes than CredWriteW
  // accepts is refused as a whole.
  if (!BytesOf(blob, &c->blob) || count > CRED_MAX_ATTRIBUTES) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string keyword, value;
    Attribute a;
    if (!(in >> keyword >> a.flags >> value) || !TextOf(keyword, &text) || !text || !BytesOf(value, &a.value)) {
      return false;
    }
    a.keyword = *text;
    c->attributes.push_back(std::move(a));
  }
  return true;
}

// One process's changes to the store at a time; across processes the store
// is replaced whole by a rename, so a reader sees one version or the other.
std::mutex g_store_mutex;

// The user name goes into the path as hexadecimal of its UTF-8 bytes, so a slash or dots in it
// cannot lead to another folder: "ab" becomes 6162. If the name cannot be had, the fixed name
// "user" takes its place.
std::string StorePath() {
  WCHAR name[CRED_MAX_STRING_LENGTH + 1] = {};
  DWORD size = CRED_MAX_STRING_LENGTH + 1;
  std::string user = GetUserNameW(name, &size) ? ToUtf8(name) : "user";
  return SystemRoot() + "/credentials/" + HexBytes(user.data(), user.size());
}

// The user's credentials; the error when the store cannot be trusted or read
// (a missing store is an empty one).
DWORD Load(std::vector<Stored>* all) {
  all->clear();
  std::string content;
  DWORD error = ReadOwnerOnlyFile(StorePath(), &content);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;  // no store yet
  if (error != ERROR_SUCCESS) return error;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    Stored c;
    // A blank or malformed line is passed over without failing the load, so the next Save writes
    // the store without it.
    if (!line.empty() && Parse(line, &c)) all->push_back(std::move(c));
  }
  return ERROR_SUCCESS;
}

// Writes the whole list to a temporary file and renames it over the store. The caller must hold
// g_store_mutex: the temporary name differs only by process id, so two threads saving at once
// would write to the same file.
DWORD Save(const std::vector<Stored>& all) {
  const std::string path = StorePath();
  const std::string folder = path.substr(0, path.rfind('/'));
  // An existing folder is the usual case after the first save. Only this last level is made, so
  // SystemRoot() must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno, "mkdir", folder);
  std::string content;
  for (const Stored& c : all) content += Line(c) + "\n";
  const std::string temporary = path + ".new" + std::to_string(::getpid());
  // A newly made file has no access for group or others from the start. O_TRUNC clears a leftover
  // from an earlier process with the same id, and O_NOFOLLOW makes the open fail if the name is a
  // symbolic link.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno, "open", temporary);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from what has been done.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal arrived before anything was written; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the cleanup, since close and unlink may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return Win32ErrorFromErrno(err, "write", temporary);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so the rename runs only after it succeeds. On
  // either failure the former store stays in place.
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return Win32ErrorFromErrno(err, "rename", path);
  }
  return ERROR_SUCCESS;
}

// Relies on the type constants being consecutive from generic to domain extended.
bool ValidType(DWORD type) { return type >= CRED_TYPE_GENERIC && type <= CRED_TYPE_DOMAIN_EXTENDED; }
// In CredWriteW these types need a user name and have their own limit on the target's length.
bool IsDomainType(DWORD type) { return type != CRED_TYPE_GENERIC && type != CRED_TYPE_GENERIC_CERTIFICATE; }

// Keeps a null pointer apart from an empty string, which the store records differently.
std::optional<std::u16string> Text(LPCWSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string(text);
}

// A block the caller frees with CredFree: fixed records first, then the
// strings and bytes they point to. Offsets stand for pointers until the
// block is allocated, then each recorded pointer field is set.
class Block {
 public:
  // Rounds the end up to the alignment, then grows by size: with 13 bytes held and an alignment of
  // 8, (13 + 7) / 8 * 8 returns offset 16. The padding and the new bytes are zero. Growing may
  // move bytes_, which is why an offset is returned and not a pointer.
  std::size_t Reserve(std::size_t size, std::size_t align) {
    bytes_.resize((bytes_.size() + align - 1) / align * align);
    std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    return at;
  }
  // With size 0 the data is not touched and may be null. It must not point into this block,
  // because Reserve may move the bytes before they are copied.
  std::size_t Put(const void* data, std::size_t size, std::size_t align) {
    std::size_t at = Reserve(size, align);
    if (size != 0) std::memcpy(bytes_.data() + at, data, size);
    return at;
  }
  // The pointer field at `field` points at `target` once the block is made.
  void Point(std::size_t field, std::size_t target) { links_.push_back({field, target}); }
  // A missing text records no link, so the field stays null as Fill left it. An empty text still
  // stores its terminator, and the field points at that.
  void PointText(std::size_t field, const std::optional<std::u16string>& text) {
    if (!text) return;
    std::u16string z = *text + u'\0';
    Point(field, Put(z.data(), z.size() * sizeof(char16_t), alignof(char16_t)));
  }
  // The pointer holds only until the next Reserve, Put or PointText, as each may move bytes_.
  template <typename T>
  T* At(std::size_t offset) {
    return reinterpret_cast<T*>(bytes_.data() + offset);
  }
  // Copies the bytes into malloc memory, then writes base + target into each linked field: a link
  // from 0 to 16 makes the field at the block's start hold the address 16 bytes in. malloc's own
  // alignment keeps the offsets from Reserve aligned in the final block. Returns null when memory
  // runs out.
  void* Make() {
    // malloc(0) may return null, which would look like a failure, so an empty block asks for one
    // byte.
    void* block = std::malloc(bytes_.empty() ? 1 : bytes_.size());
    if (block == nullptr) return nullptr;
    auto* base = static_cast<char*>(block);
    std::memcpy(base, bytes_.data(), bytes_.size());
    for (const auto& [field, target] : links_) {
      void* pointer = base + target;
      std::memcpy(base + field, &pointer, sizeof pointer);
    }
    return block;
  }

 private:
  std::vector<char> bytes_;
  // Pairs of offsets: the pointer field first, then what it points at.
  std::vector<std::pair<std::size_t, std::size_t>> links_;
};

// Lays out one credential whose record is at `record`.
void Fill(Block* block, std::size_t record, const Stored& c) {
  // Its pointer members begin as null, and those that get no link in this block stay null for the
  // caller.
  CREDENTIALW fixed{};
  fixed.Flags = c.flags;
  fixed.Type = c.type;
  // Splits the 64-bit time into halves: 0x0000000100000002 gives low 2 and high 1.
  fixed.LastWritten.dwLowDateTime = static_cast<DWORD>(c.written);
  fixed.LastWritten.dwHighDateTime = static_cast<DWORD>(c.written >> 32);
  fixed.Persist = c.persist;
  // A domain password is kept in the store but not handed back: the size reads 0 and the blob
  // pointer stays null.
  const bool hidden = c.type == CRED_TYPE_DOMAIN_PASSWORD;
  fixed.CredentialBlobSize = hidden ? 0 : static_cast<DWORD>(c.blob.size());
  fixed.AttributeCount = static_cast<DWORD>(c.attributes.size());
  std::memcpy(block->At<char>(record), &fixed, sizeof fixed);
  block->PointText(record + offsetof(CREDENTIALW, TargetName), c.target);
  block->PointText(record + offsetof(CREDENTIALW, Comment), c.comment);
  block->PointText(record + offsetof(CREDENTIALW, TargetAlias), c.alias);
  block->PointText(record + offsetof(CREDENTIALW, UserName), c.user);
  if (!hidden && !c.blob.empty()) {
    block->Point(record + offsetof(CREDENTIALW, CredentialBlob), block->Put(c.blob.data(), c.blob.size(), 1));
  }
  if (c.attributes.empty()) return;
  // Callers index the attributes as an array, so all the records are reserved in one run before
  // any keyword or value is added behind them.
  std::size_t array = block->Reserve(c.attributes.size() * sizeof(CREDENTIAL_ATTRIBUTEW), alignof(CREDENTIAL_ATTRIBUTEW));
  block->Point(record + offsetof(CREDENTIALW, Attributes), array);
  for (std::size_t i = 0; i < c.attributes.size(); ++i) {
    const Attribute& a = c.attributes[i];
    std::size_t at = array + i * sizeof(CREDENTIAL_ATTRIBUTEW);
    // At is called anew for each write, because the PointText and Put of the previous round may
    // have moved the bytes.
    block->At<CREDENTIAL_ATTRIBUTEW>(at)->Flags = a.flags;
    block->At<CREDENTIAL_ATTRIBUTEW>(at)->ValueSize = static_cast<DWORD>(a.value.size());
    block->PointText(at + offsetof(CREDENTIAL_ATTRIBUTEW, Keyword), a.keyword);
    if (!a.value.empty()) block->Point(at + offsetof(CREDENTIAL_ATTRIBUTEW, Value), block->Put(a.value.data(), a.value.size(), 1));
  }
}

// Type and target together are the key, and the case of the target does not count: "Mail" and
// "MAIL" of one type are one credential, while the same target under two types is two.
bool Matches(const Stored& c, const std::u16string& target, DWORD type) {
  return c.type == type && EqualsNoCase(c.target, target);
}

// The marshaled form's characters: six bits each, the low bits first.
constexpr char16_t kMarshalDigits[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#-";

// Each byte is placed above the bits still held, and a character goes out for every six. Bytes 01
// 02: the first gives 1, "B", and leaves two zero bits; the second joins at bit 2 as 8, "I"; the
// four bits left give "A". The result is "BIA".
void Encode(const void* data, std::size_t size, std::u16string* out) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits |= static_cast<std::uint32_t>(p[i]) << held;
    held += 8;
    while (held >= 6) {
      out->push_back(kMarshalDigits[bits & 63]);
      bits >>= 6;
      held -= 6;
    }
  }
  // The last bits go out with zeros above them, filling up a whole character.
  if (held > 0) out->push_back(kMarshalDigits[bits & 63]);
}

// Undoes Encode for a size known beforehand. The length must be exactly size * 8 / 6 rounded up: 4
// bytes need (32 + 5) / 6 = 6 characters, and 20 bytes need 165 / 6 = 27. On false, *out may hold
// part of the bytes.
bool Decode(std::u16string_view text, std::size_t size, std::string* out) {
  if (text.size() != (size * 8 + 5) / 6) return false;
  out->clear();
  std::uint32_t bits = 0;
  int held = 0;
  for (char16_t c : text) {
    // The search covers 64 characters and so leaves out the array's terminator, which is not a
    // digit.
    const char16_t* at = std::char_traits<char16_t>::find(kMarshalDigits, 64, c);
    if (at == nullptr) return false;
    bits |= static_cast<std::uint32_t>(at - kMarshalDigits) << held;
    held += 6;
    // At most five bits are left over after the last byte; they are dropped without a check of
    // their value.
    if (held >= 8 && out->size() < size) {
      out->push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      held -= 8;
    }
  }
  return out->size() == size;
}

}  // namespace
}  // namespace platform

using namespace platform;

// Checks the caller's record and copies it into a Stored before taking the lock, then loads the
// store, replaces the credential with the same key or appends a new one, and saves. A replaced
// credential keeps its place in the order. The caller's LastWritten is not read; the current time
// is stored.
BOOL WINAPI CredWriteW(PCREDENTIALW credential, DWORD flags) {
  if (auto fault = CheckFault("CredWriteW")) return Fail(*fault);
  if (credential == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~CRED_PRESERVE_CREDENTIAL_BLOB) != 0) return Fail(ERROR_INVALID_FLAGS);
  const CREDENTIALW& c = *credential;
  if (!ValidType(c.Type) || c.Persist < CRED_PERSIST_SESSION || c.Persist > CRED_PERSIST_ENTERPRISE) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A null target counts as length 0 and is refused together with an empty one.
  const std::size_t target_length = c.TargetName == nullptr ? 0 : WideLength(c.TargetName);
  const DWORD max_target = IsDomainType(c.Type) ? CRED_MAX_DOMAIN_TARGET_NAME_LENGTH : CRED_MAX_GENERIC_TARGET_NAME_LENGTH;
  if (target_length == 0 || target_length > max_target) return Fail(ERROR_INVALID_PARAMETER);
  // A null blob is accepted only with size 0.
  if (c.CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE || (c.CredentialBlobSize != 0 && c.CredentialBlob == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (c.Comment != nullptr && WideLength(c.Comment) > CRED_MAX_STRING_LENGTH) return Fail(ERROR_INVALID_PARAMETER);
  if (c.AttributeCount > CRED_MAX_ATTRIBUTES || (c.AttributeCount != 0 && c.Attributes == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (c.UserName != nullptr && WideLength(c.UserName) > CRED_MAX_USERNAME_LENGTH) return Fail(ERROR_BAD_USERNAME);
  if (IsDomainType(c.Type) && (c.UserName == nullptr || c.UserName[0] == 0)) return Fail(ERROR_BAD_USERNAME);
  Stored stored;
  stored.type = c.Type;
  stored.flags = c.Flags;
  stored.persist = c.Persist;
  stored.target = c.TargetName;
  stored.comment = Text(c.Comment);
  stored.alias = Text(c.TargetAlias);
  stored.user = Text(c.UserName);
  stored.blob.assign(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize);
  for (DWORD i = 0; i < c.AttributeCount; ++i) {
    const CREDENTIAL_ATTRIBUTEW& a = c.Attributes[i];
    // Attributes are checked as they are copied. A refusal here leaves the store as it was, since
    // nothing has been loaded or saved yet.
    if (a.Keyword == nullptr || a.Keyword[0] == 0 || a.ValueSize > CRED_MAX_VALUE_SIZE ||
        (a.ValueSize != 0 && a.Value == nullptr)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    stored.attributes.push_back({a.Keyword, a.Flags, std::string(reinterpret_cast<const char*>(a.Value), a.ValueSize)});
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  stored.written = static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime;

  // Held from Load to Save; otherwise two threads could start from the same list and the later
  // save would drop the earlier one's change.
  std::lock_guard lock(g_store_mutex);
  std::vector<Stored> all;
  if (DWORD error = Load(&all); error != ERROR_SUCCESS) return Fail(error);
  auto same = std::find_if(all.begin(), all.end(), [&](const Stored& s) { return Matches(s, stored.target, stored.type); });
  // The flag keeps the stored blob in place of the one passed in, so there must be a credential to
  // take it from. The copy has to come before *same is overwritten below.
  if ((flags & CRED_PRESERVE_CREDENTIAL_BLOB) != 0) {
    if (same == all.end()) return Fail(ERROR_NOT_FOUND);
    stored.blob = same->blob;
  }
  if (same != all.end()) {
    *same = std::move(stored);
  } else {
    all.push_back(std::move(stored));
  }
  if (DWORD error = Save(all); error != ERROR_SUCCESS) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Finds the credential by type and target and returns a copy in a single block for CredFree.
// *credential is set only on success.
BOOL WINAPI CredReadW(LPCWSTR target_name, DWORD type, DWORD flags, PCREDENTIALW* credential) {
  if (auto fault = CheckFault("CredReadW")) return Fail(*fault);
  if (target_name == nullptr || credential == nullptr || !ValidType(type)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  std::lock_guard lock(g_store_mutex);
  std::vector<Stored> all;
  if (DWORD error = Load(&all); error != ERROR_SUCCESS) return Fail(error);
  for (const Stored& c : all) {
    if (!Matches(c, target_name, type)) continue;
    Block block;
    // The record is the first thing reserved, so it sits at offset 0 and the block's address is
    // also the record's.
    Fill(&block, block.Reserve(sizeof(CREDENTIALW), alignof(CREDENTIALW)), c);
    void* made = block.Make();
    if (made == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *credential = static_cast<PCREDENTIALW>(made);
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  return Fail(ERROR_NOT_FOUND);
}

BOOL WINAPI CredDeleteW(LPCWSTR target_name, DWORD type, DWORD flags) {
  if (auto fault = CheckFault("CredDeleteW")) return Fail(*fault);
  if (target_name == nullptr || !ValidType(type)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  std::lock_guard lock(g_store_mutex);
  std::vector<Stored> all;
  if (DWORD error = Load(&all); error != ERROR_SUCCESS) return Fail(error);
  // remove_if moves the kept credentials forward and returns the new end. If that is still
  // all.end(), nothing matched and the store is not rewritten.
  auto gone = std::remove_if(all.begin(), all.end(), [&](const Stored& c) { return Matches(c, target_name, type); });
  if (gone == all.end()) return Fail(ERROR_NOT_FOUND);
  all.erase(gone, all.end());
  if (DWORD error = Save(all); error != ERROR_SUCCESS) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Returns an array of pointers to copies of the matching credentials, all in one block. No match
// is ERROR_NOT_FOUND and not a count of 0, and the outputs are set only on success.
BOOL WINAPI CredEnumerateW(LPCWSTR filter, DWORD flags, DWORD* count, PCREDENTIALW** credentials) {
  if (auto fault = CheckFault("CredEnumerateW")) return Fail(*fault);
  if (count == nullptr || credentials == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~CRED_ENUMERATE_ALL_CREDENTIALS) != 0) return Fail(ERROR_INVALID_FLAGS);
  // The flag asks for every credential, so a filter beside it is refused.
  if (flags != 0 && filter != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string pattern = filter != nullptr ? std::u16string(filter) : std::u16string();
  // Only a star at the end is special. "mail*" finds "MailBox", "mail" finds only that whole name
  // in either case, and "*" alone leaves an empty prefix that fits every target.
  const bool prefix = !pattern.empty() && pattern.back() == u'*';
  if (prefix) pattern.pop_back();
  std::lock_guard lock(g_store_mutex);
  std::vector<Stored> all;
  if (DWORD error = Load(&all); error != ERROR_SUCCESS) return Fail(error);
  // These point into all, which must not change until Fill has copied from it.
  std::vector<const Stored*> found;
  for (const Stored& c : all) {
    bool match = filter == nullptr || (prefix ? c.target.size() >= pattern.size() &&
                                                    EqualsNoCase(std::u16string_view(c.target).substr(0, pattern.size()), pattern)
                                              : EqualsNoCase(c.target, pattern));
    if (match) found.push_back(&c);
  }
  if (found.empty()) return Fail(ERROR_NOT_FOUND);
  Block block;
  // The pointer array comes first, at offset 0, so the block's address is the array the caller
  // receives and one CredFree releases everything.
  std::size_t array = block.Reserve(found.size() * sizeof(PCREDENTIALW), alignof(PCREDENTIALW));
  // Reserved in one run before Fill adds strings, so that record i lies at a computable offset.
  std::size_t records = block.Reserve(found.size() * sizeof(CREDENTIALW), alignof(CREDENTIALW));
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::size_t record = records + i * sizeof(CREDENTIALW);
    block.Point(array + i * sizeof(PCREDENTIALW), record);
    Fill(&block, record, *found[i]);
  }
  void* made = block.Make();
  if (made == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *count = static_cast<DWORD>(found.size());
  *credentials = static_cast<PCREDENTIALW*>(made);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Serves the blocks from CredReadW, CredEnumerateW and both marshal calls, since each is a single
// malloc or calloc block. Null does nothing.
void WINAPI CredFree(PVOID buffer) { std::free(buffer); }

// Builds "@@", one letter for the type and the encoded data. The types other than certificate and
// user name target are refused.
BOOL WINAPI CredMarshalCredentialW(CRED_MARSHAL_TYPE type, PVOID credential, LPWSTR* marshaled) {
  if (auto fault = CheckFault("CredMarshalCredentialW")) return Fail(*fault);
  if (credential == nullptr || marshaled == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string text = u"@@";
  if (type == CertCredential) {
    const auto* cert = static_cast<const CERT_CREDENTIAL_INFO*>(credential);
    // A larger cbSize is accepted; only the fields known here are read.
    if (cert->cbSize < sizeof(CERT_CREDENTIAL_INFO)) return Fail(ERROR_INVALID_PARAMETER);
    // The letter is "A" plus the type's number, which CredUnmarshalCredentialW subtracts again.
    text.push_back(static_cast<char16_t>(u'A' + type));
    Encode(cert->rgbHashOfCert, CERT_HASH_LENGTH, &text);
  } else if (type == UsernameTargetCredential) {
    const auto* user = static_cast<const USERNAME_TARGET_CREDENTIAL_INFO*>(credential);
    if (user->UserName == nullptr || user->UserName[0] == 0) return Fail(ERROR_INVALID_PARAMETER);
    text.push_back(static_cast<char16_t>(u'A' + type));
    // The name's byte count (four bytes, little-endian), then its bytes.
    const DWORD bytes = static_cast<DWORD>(WideLength(user->UserName) * sizeof(WCHAR));
    const std::uint8_t size[4] = {static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(bytes >> 8),
                                  static_cast<std::uint8_t>(bytes >> 16), static_cast<std::uint8_t>(bytes >> 24)};
    // The size is encoded apart from the name and so always fills six characters, which lets the
    // reader decode it before it knows the name's length. A two-letter name has 4 bytes, and its
    // size reads "EAAAAA".
    Encode(size, sizeof size, &text);
    std::string name;
    // Each unit is split low byte first, so the text does not depend on the host's byte order.
    for (const WCHAR* p = user->UserName; *p != 0; ++p) {
      name.push_back(static_cast<char>(*p & 0xFF));
      name.push_back(static_cast<char>(*p >> 8));
    }
    Encode(name.data(), name.size(), &text);
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto* out = static_cast<LPWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (out == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *marshaled = out;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Undoes CredMarshalCredentialW and returns a block for CredFree. *type and *credential are set
// only when the whole text has decoded.
BOOL WINAPI CredUnmarshalCredentialW(LPCWSTR marshaled, PCRED_MARSHAL_TYPE type, PVOID* credential) {
  if (auto fault = CheckFault("CredUnmarshalCredentialW")) return Fail(*fault);
  if (marshaled == nullptr || type == nullptr || credential == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view text(marshaled);
  // Three characters are the least: the "@@" mark and the type's letter, which is read next.
  if (text.size() < 3 || text.substr(0, 2) != u"@@") return Fail(ERROR_INVALID_PARAMETER);
  // Any other character gives a number that matches neither branch and ends in the error below.
  const int kind = text[2] - u'A';
  std::u16string_view data = text.substr(3);
  std::string bytes;
  if (kind == CertCredential) {
    if (!Decode(data, CERT_HASH_LENGTH, &bytes)) return Fail(ERROR_INVALID_PARAMETER);
    auto* cert = static_cast<CERT_CREDENTIAL_INFO*>(std::calloc(1, sizeof(CERT_CREDENTIAL_INFO)));
    if (cert == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    cert->cbSize = sizeof *cert;
    std::memcpy(cert->rgbHashOfCert, bytes.data(), CERT_HASH_LENGTH);
    *credential = cert;
  } else if (kind == UsernameTargetCredential) {
    constexpr std::size_t kSizeChars = (4 * 8 + 5) / 6;
    if (data.size() < kSizeChars || !Decode(data.substr(0, kSizeChars), 4, &bytes)) return Fail(ERROR_INVALID_PARAMETER);
    // The top byte is widened to DWORD before its shift, since shifting it by 24 as an int could
    // reach the sign bit.
    const DWORD size = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8 |
                       static_cast<std::uint8_t>(bytes[2]) << 16 | static_cast<DWORD>(static_cast<std::uint8_t>(bytes[3])) << 24;
    // The size comes from the text, so it is bounded and must be even before it is used. Decode
    // then requires the rest to have exactly the length for it, so extra characters are refused.
    if (size == 0 || size % 2 != 0 || size > 2 * CRED_MAX_USERNAME_LENGTH ||
        !Decode(data.substr(kSizeChars), size, &bytes)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    // The record and the name behind it, in one block.
    const std::size_t units = size / 2;
    // One unit more than the name for its terminator; with both parts in one block, a single
    // CredFree releases them.
    auto* block = static_cast<char*>(std::malloc(sizeof(USERNAME_TARGET_CREDENTIAL_INFO) + (units + 1) * sizeof(WCHAR)));
    if (block == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* name = reinterpret_cast<LPWSTR>(block + sizeof(USERNAME_TARGET_CREDENTIAL_INFO));
    for (std::size_t i = 0; i < units; ++i) {
      name[i] = static_cast<WCHAR>(static_cast<std::uint8_t>(bytes[2 * i]) | static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    name[units] = 0;
    reinterpret_cast<USERNAME_TARGET_CREDENTIAL_INFO*>(block)->UserName = name;
    *credential = block;
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *type = static_cast<CRED_MARSHAL_TYPE>(kind);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
