// The XML trace log file, the registry that feeds every open log from the
// trace dispatcher, and the error texts the log shows.
#include "startup/file_trace.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "foundation/base64.h"
#include "foundation/critical_section.h"
#include "foundation/error_serialization.h"
#include "foundation/recursive_lock.h"
#include "foundation/trace.h"
#include "fs/file_object.h"
#include "fs/i_dir.h"
#include "fs/xml_document.h"
#include "platform/win32/modules/win32.h"
#include "startup/program_version.h"
#include "startup/trace_environment.h"
#include "startup/xml_escape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Common {

class FileTraceImpl;

// Every open log, fed by one sink of the trace dispatcher. The lock
// serialises the fan-out against logs opening and closing, so a log that
// has left the registry is never called again.
class TraceSinkRegistry {
 public:
  static TraceSinkRegistry& Instance() {
    static TraceSinkRegistry registry;
    return registry;
  }

  void Add(FileTraceImpl* log);
  void Remove(FileTraceImpl* log);

 private:
  TraceSinkRegistry() { RegisterTraceSink(&OnMessage, &OnMessageEx, &OnError); }
  ~TraceSinkRegistry() { UnregisterTraceSink(&OnMessage); }

  static void OnMessage(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text);
  static void OnMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                          std::uint32_t value1, std::uint32_t value2);
  static void OnError(std::int32_t level, const Error& error);

  template <typename F>
  void ForEach(F&& call);

  RecursiveLock lock_;
  std::map<FileTraceImpl*, int> logs_;
};

// The time of an event as the text it is written as, which changes once a
// second: formatted again only then.
class EventTime {
 public:
  // Writes the text into room for kMostDigits bytes; returns its end.
  char* Put(char* to);

  static constexpr std::size_t kMostDigits = 20;

 private:
  std::uint64_t seconds_ = ~std::uint64_t{0};
  char text_[kMostDigits] = {};
  std::size_t size_ = 0;
};

namespace {

class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~LockGuard() { lock_.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

// Seconds since 1970-01-01 UTC, through the layer's clock.
std::uint64_t NowSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kEpochTicks = 116444736000000000ull;
  return ticks < kEpochTicks ? 0 : (ticks - kEpochTicks) / 10000000ull;
}

std::string Utf8Escaped(const std::u16string& text) { return EscapeXmlAttribute(text, true); }

// "00" to "99".
constexpr auto kDigitPairs = [] {
  struct Pairs {
    char digits[200];
  } pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.digits[2 * i] = static_cast<char>('0' + i / 10);
    pairs.digits[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The numbers of an event: the count of digits, then the digits from the
// back two at a time, without a call.
char* PutDecimal(char* to, std::uint32_t value) {
  const int digits = value < 10          ? 1
                     : value < 100       ? 2
                     : value < 1000      ? 3
                     : value < 10000     ? 4
                     : value < 100000    ? 5
                     : value < 1000000   ? 6
                     : value < 10000000  ? 7
                     : value < 100000000 ? 8
                     : value < 1000000000 ? 9
                                          : 10;
  char* at = to + digits;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs.digits[2 * (value % 100)], 2);
  }
  if (value >= 10) {
    std::memcpy(at - 2, &kDigitPairs.digits[2 * value], 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return to + digits;
}

}  // namespace

char* EventTime::Put(char* to) {
  const std::uint64_t now = NowSeconds();
  if (now != seconds_) {
    seconds_ = now;
    size_ = static_cast<std::size_t>(std::to_chars(text_, text_ + kMostDigits, now).ptr - text_);
  }
  // All the room at once, a copy of known size.
  std::memcpy(to, text_, kMostDigits);
  return to + size_;
}

namespace {

#if defined(__SSE2__)
// The length of a message, eight units a step from the 16-byte boundary at
// or before its start. An aligned load stays inside one page, which holds
// the units it reads, so it reads no memory the text does not share a page
// with; the checkers, which watch single objects, are told to let it read
// past the text's own units.
__attribute__((no_sanitize("address", "thread"))) std::size_t MessageLength(const char16_t* text) {
  if (text == nullptr) return 0;
  const auto start = reinterpret_cast<std::uintptr_t>(text);
  const char* block = reinterpret_cast<const char*>(start & ~std::uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  // Units are two bytes from an even address, so a unit of the block never
  // straddles the text's start: the bytes before it are masked off. (The
  // loads stay in this function, which the checkers leave alone.)
  unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
                       _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero))) &
                   (~0u << (start & 15));
  while (found == 0) {
    block += 16;
    found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero)));
  }
  const char* end = block + __builtin_ctz(found);
  return static_cast<std::size_t>(end - reinterpret_cast<const char*>(text)) / sizeof(char16_t);
}
#else
// The length of a message, four units a step: every unit read is one
// before the terminating zero.
std::size_t MessageLength(const char16_t* text) {
  if (text == nullptr) return 0;
  const char16_t* at = text;
  for (;; at += 4) {
    if (at[0] == 0) break;
    if (at[1] == 0) return static_cast<std::size_t>(at + 1 - text);
    if (at[2] == 0) return static_cast<std::size_t>(at + 2 - text);
    if (at[3] == 0) return static_cast<std::size_t>(at + 3 - text);
  }
  return static_cast<std::size_t>(at - text);
}
#endif

// The longest opening of an event before its message: 59 bytes of literal
// text, four numbers of at most 10 digits and a time of at most 20.
constexpr std::size_t kMostOpening = 128;

// Writes the opening of an event up to and including its message attribute
// and the blank after it, into room for kMostOpening bytes and the escaped
// message; returns its end. One of these is formatted per record, so it is
// written through a pointer, without a format string or temporary strings.
char* PutEventOpening(char* to, EventTime& time, std::uint32_t id, std::int32_t level, std::uint32_t module,
                      std::uint32_t code, std::u16string_view message) {
  to = PutLiteral(to, "<event id=\"");
  to = PutDecimal(to, id);
  to = PutLiteral(to, "\" level=\"");
  to = PutDecimal(to, static_cast<std::uint32_t>(level));
  to = PutLiteral(to, "\" module=\"");
  to = PutDecimal(to, module);
  to = PutLiteral(to, "\" code=\"");
  to = PutDecimal(to, code);
  to = PutLiteral(to, "\" time=\"");
  to = time.Put(to);
  to = PutLiteral(to, "\" message=\"");
  to = EscapeXmlAttributeInto(to, message, true);
  return PutLiteral(to, "\" ");
}

void AppendEventOpening(std::string& line, EventTime& time, std::uint32_t id, std::int32_t level,
                        std::uint32_t module, std::uint32_t code, std::u16string_view message) {
  const std::size_t start = line.size();
  line.resize(start + kMostOpening + kMostEscapedPerUnit * message.size());
  char* end = PutEventOpening(line.data() + start, time, id, level, module, code, message);
  line.resize(static_cast<std::size_t>(end - line.data()));
}

// The highest "id" of the children of a root element.
std::uint32_t HighestChildId(const xml_element* root) {
  std::uint32_t highest = 0;
  if (root == nullptr) return 0;
  for (const xml_element* child : root->children()) {
    std::uint32_t id = child->GetAttributeNumber("id", 0);
    if (id != 0xFFFFFFFFu && id > highest) highest = id;
  }
  return highest;
}

// The id of the last event in a log file that may have been continued by
// later runs. The first run's root element ends at the first "</log>"; each
// later run wrote its events after the previous "</log>" line and closed
// with one of its own (or, cut short, with none), so each stretch between
// two closing lines is read as the content of one more root element. Every
// text inside an element is escaped, so "</log>" occurs only as the tag.
// 0 when the file does not start with an element or holds no numbered
// event.
std::uint32_t LastEventId(const std::vector<std::uint8_t>& bytes) {
  xml_document first;
  int line = 0, column = 0;
  first.LoadBytes(bytes.data(), bytes.size(), &line, &column);
  if (first.root() == nullptr) return 0;
  std::uint32_t last = HighestChildId(first.root());

  static constexpr char kClose[] = "</log>";
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t close = all.find(kClose);
  while (close != std::string_view::npos) {
    std::size_t start = close + sizeof kClose - 1;
    std::size_t next = all.find(kClose, start);
    std::string_view stretch = all.substr(start, next == std::string_view::npos ? all.npos : next - start);
    if (stretch.find('<') != std::string_view::npos) {
      std::string wrapped = "<log>";
      wrapped += stretch;
      wrapped += kClose;
      xml_document later;
      later.LoadBytes(reinterpret_cast<const std::uint8_t*>(wrapped.data()), wrapped.size(), &line, &column);
      std::uint32_t id = HighestChildId(later.root());
      if (id > last) last = id;
    }
    close = next;
  }
  return last;
}

// The append lock: one byte of the log far past any data it will hold,
// locked exclusively while a writer reads or writes the end of a log that
// others may append to. Held only for one read or write, so the wait ends.
class AppendLock {
 public:
  explicit AppendLock(rio_file* file) : file_(file) { file_->lock_exclusive(kOffset, 1, true); }
  ~AppendLock() { file_->unlock(kOffset, 1); }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  static constexpr std::uint64_t kOffset = std::uint64_t{1} << 61;
  rio_file* file_;
};

}  // namespace

class FileTraceImpl : public FileTrace {
 public:
  FileTraceImpl(rio_dir* dir, const char16_t* name, bool append);
  ~FileTraceImpl() override;

  void WriteMessage(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text) override;
  void WriteMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                      std::uint32_t value1, std::uint32_t value2) override;
  void WriteError(std::int32_t level, const Error& error) override;

  bool Usable() {
    CriticalSectionGuard guard(&section_);
    return CanWrite();
  }

 private:
  bool CanWrite() const { return output_ && !output_->error_pending(); }
  void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  // Inline: each event's write returns through one call less.
  __attribute__((always_inline)) void Write(const char* bytes, std::size_t size);
  void OpenForAppend(rio_dir* dir);
  std::string Header() const;
  void WriteErrorEvents(std::int32_t level, const Error& error);

  std::u16string file_name_;
  std::unique_ptr<rio_file> output_;
  bool write_closing_tag_ = true;
  bool appending_ = false;  // each write at the end, under the append lock
  std::uint32_t reserved_ = 0;
  std::uint32_t last_id_ = 0;
  CriticalSection section_;
  std::vector<char> event_;  // room for the message event being formatted
  EventTime time_;
  bool registered_ = false;
};

FileTrace::~FileTrace() = default;

FileTraceImpl::FileTraceImpl(rio_dir* dir, const char16_t* name, bool append) : file_name_(name) {
  static_cast<void>(reserved_);
  if (append) {
    OpenForAppend(dir);
  } else {
    output_.reset(dir->create_file_rw(file_name_.c_str(), true, nullptr));
    Write(Header());
  }
  if (!CanWrite()) return;
  TraceSinkRegistry::Instance().Add(this);
  registered_ = true;
}

std::string FileTraceImpl::Header() const {
  std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  head += "<log uuid=\"" + Utf8Escaped(GetTraceEnvironment(kTraceProcessGuid)) + "\" product=\"" +
          Utf8Escaped(GetTraceEnvironment(kTraceProductName)) + "\" version=\"" +
          std::to_string(kProgramVersion.major) + "." + std::to_string(kProgramVersion.minor) + "\" build=\"" +
          std::to_string(kProgramVersion.build) + "\" ";
  std::u16string task = GetTraceEnvironment(kTraceTaskGuid);
  if (!task.empty()) head += "task=\"" + Utf8Escaped(task) + "\" ";
  std::u16string task_name = GetTraceEnvironment(kTraceTaskName);
  if (!task_name.empty()) head += "task_name=\"" + Utf8Escaped(task_name) + "\" ";
  head += ">\r\n";
  return head;
}

// A log opened for appending may be written by several processes at once
// (two runs of one program): it is opened shared, never emptied by opening
// it, and what is read and written at its end is read and written under the
// append lock, so no run writes over another's records. A file that holds no
// numbered event is started afresh under that lock, which loses no event.
void FileTraceImpl::OpenForAppend(rio_dir* dir) {
  std::unique_ptr<rio_file> file(dir->open_file_rw(file_name_.c_str(), true));
  if (!file) file.reset(dir->create_file_rw(file_name_.c_str(), true, nullptr));
  if (!file || file->error_pending()) return;
  AppendLock lock(file.get());
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    std::uint32_t count = 0;
    file->read(chunk, sizeof chunk, &count);
    if (count == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  if (file->error_pending()) return;
  last_id_ = LastEventId(bytes);
  output_ = std::move(file);
  if (last_id_ == 0) {
    output_->set_end(0);
    const std::string head = Header();
    WriteExact(output_.get(), head.data(), static_cast<std::uint32_t>(head.size()));
  }
  appending_ = true;
}

FileTraceImpl::~FileTraceImpl() {
  if (registered_) TraceSinkRegistry::Instance().Remove(this);
  CriticalSectionGuard guard(&section_);
  if (output_ && write_closing_tag_) Write("</log>\r\n");
  output_.reset();
}

inline void FileTraceImpl::Write(const char* bytes, std::size_t size) {
  if (!CanWrite()) return;
  if (!appending_) {
    WriteExact(output_.get(), bytes, static_cast<std::uint32_t>(size));
    return;
  }
  AppendLock lock(output_.get());
  output_->seek_end(0);
  WriteExact(output_.get(), bytes, static_cast<std::uint32_t>(size));
}

void FileTraceImpl::WriteMessage(std::int32_t level, std::uint32_t module, std::uint32_t code,
                                 const char16_t* text) {
  const std::u16string_view message(text, MessageLength(text));
  CriticalSectionGuard guard(&section_);
  if (!CanWrite()) return;
  // The event is made in a buffer that only grows, so formatting it costs
  // no allocation and no clearing.
  const std::size_t most = 1 + kMostOpening + kMostEscapedPerUnit * message.size() + 4;
  if (event_.size() < most) event_.resize(most);
  char* to = event_.data();
  *to++ = '\t';
  to = PutEventOpening(to, time_, ++last_id_, level, module, code, message);
  to = PutLiteral(to, "/>\r\n");
  Write(event_.data(), static_cast<std::size_t>(to - event_.data()));
}

void FileTraceImpl::WriteMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code,
                                   const char16_t* text, std::uint32_t, std::uint32_t) {
  WriteMessage(level, module, code, text);
}

void FileTraceImpl::WriteError(std::int32_t level, const Error& error) {
  CriticalSectionGuard guard(&section_);
  if (!CanWrite()) return;
  WriteErrorEvents(level, error);
}

// The first record as a full event with the whole chain; each cause after
// it as a hidden event one level deeper. A loop, so a long chain costs no
// stack.
void FileTraceImpl::WriteErrorEvents(std::int32_t level, const Error& error) {
  Error record = error;
  std::string tabs = "\t";
  bool with_chain = true;
  // One write for the whole chain, so another writer's records never come
  // between an error and its causes.
  std::string lines;
  for (;;) {
    std::uint32_t full = record.GetCode();
    std::string line = tabs;
    AppendEventOpening(line, time_, ++last_id_, level, ErrorModule(full), ErrorCodeNumber(full), ErrorTextForLog(record));
    char tag[40];
    std::snprintf(tag, sizeof tag, "line_tag=\"0x%llX\" ",
                  static_cast<unsigned long long>(record ? record.Node()->line_tag() : 0));
    line += tag;
    if (with_chain) {
      ByteBuffer chain = SerializeErrorChain(error);
      std::string text(Base64EncodedLength(chain.size()), '\0');
      Base64Encode(text.data(), chain.data(), chain.data() + chain.size());
      line += ">\r\n" + tabs + "\t<error>" + text + "</error>\r\n" + tabs + "</event>\r\n";
    } else {
      line += "hide=\"1\" />\r\n";
    }
    lines += line;
    Error cause = record.GetCause();
    if (cause.GetCode() == 0) break;
    record = std::move(cause);
    tabs += '\t';
    with_chain = false;
  }
  Write(lines);
}

void TraceSinkRegistry::Add(FileTraceImpl* log) {
  LockGuard guard(lock_);
  ++logs_[log];
}

void TraceSinkRegistry::Remove(FileTraceImpl* log) {
  LockGuard guard(lock_);
  auto it = logs_.find(log);
  if (it != logs_.end() && --it->second <= 0) logs_.erase(it);
}

template <typename F>
void TraceSinkRegistry::ForEach(F&& call) {
  LockGuard guard(lock_);
  for (auto& entry : logs_) call(entry.first);
}

void TraceSinkRegistry::OnMessage(std::int32_t level, std::uint32_t module, std::uint32_t code,
                                  const char16_t* text) {
  Instance().ForEach([&](FileTraceImpl* log) { log->WriteMessage(level, module, code, text); });
}

void TraceSinkRegistry::OnMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code,
                                    const char16_t* text, std::uint32_t value1, std::uint32_t value2) {
  Instance().ForEach([&](FileTraceImpl* log) { log->WriteMessageEx(level, module, code, text, value1, value2); });
}

void TraceSinkRegistry::OnError(std::int32_t level, const Error& error) {
  Instance().ForEach([&](FileTraceImpl* log) { log->WriteError(level, error); });
}

std::unique_ptr<FileTrace> FileTrace::Create(rio_dir* dir, const char16_t* name, bool append) {
  if (dir == nullptr || name == nullptr) return nullptr;
  auto log = std::make_unique<FileTraceImpl>(dir, name, append);
  if (!log->Usable()) return nullptr;
  return log;
}

const char16_t* FileErrorDefaultText(std::uint32_t code) {
  std::uint32_t number = ErrorCodeNumber(code);
  if ((number >= 1 && number <= 23) || number == 25 || number == 26) {
    return FileErrorText(MakeErrorCode(file_error::kModule, number));
  }
  return nullptr;
}

std::u16string ErrorTextForLog(const Error& error) {
  std::u16string text;
  error.GetText(text);
  if (!text.empty() || !error) return text;
  std::uint32_t code = error.GetCode();
  if (code == kErrorSystemCode) {
    const ErrorNode* node = error.Node();
    auto value = static_cast<DWORD>(node->kind->GetNumber(node, "code"));
    if (value == 0) return {};
    LPWSTR buffer = nullptr;
    DWORD count = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 nullptr, value, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (count != 0 && buffer != nullptr) text.assign(buffer, count);
    if (buffer != nullptr) LocalFree(buffer);
    if (text.empty()) text = u"Unknown Win32 error";
    return text;
  }
  if (ErrorModule(code) == file_error::kModule) {
    if (const char16_t* fallback = FileErrorDefaultText(code)) text = fallback;
  }
  return text;
}

}  // namespace Common
