// The trace dispatcher, its guarded sink table and the console sink.
#include "foundation/trace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/number_format.h"
#include "foundation/output_stream.h"

namespace Common {
namespace {

std::atomic<std::int32_t> g_threshold{2};

struct Sink {
  TraceMessageEntry message;
  TraceMessageExEntry extended;
  TraceErrorEntry error;
};
using SinkList = std::vector<Sink>;

// The table is replaced, never changed in place: a dispatch takes the current
// list under the lock and calls the sinks without it, so a sink may trace or
// register from inside an entry without deadlocking.
struct SinkTable {
  std::mutex mutex;
  std::shared_ptr<const SinkList> sinks = std::make_shared<const SinkList>();
};

SinkTable& Table() {
  static SinkTable table;
  return table;
}

std::shared_ptr<const SinkList> CurrentSinks() {
  SinkTable& t = Table();
  std::lock_guard lock(t.mutex);
  return t.sinks;
}

// How deep this thread is inside dispatches; lets a sink unregister itself
// from one of its entries without waiting for itself.
thread_local int t_dispatch_depth = 0;

struct DispatchScope {
  DispatchScope() { ++t_dispatch_depth; }
  ~DispatchScope() { --t_dispatch_depth; }
};

bool Passes(std::int32_t level) { return level >= g_threshold.load(std::memory_order_relaxed); }

std::uintptr_t Address(TraceMessageEntry entry) { return reinterpret_cast<std::uintptr_t>(entry); }

}  // namespace

const char* TraceLevelLetter(std::int32_t level) {
  switch (level) {
    case 1: return "D";
    case 2: return "I";
    case 3: return "W";
    case 4:
    case 5: return "E";
    default: return "?";
  }
}

void SetTraceLevel(std::int32_t level) { g_threshold.store(level, std::memory_order_relaxed); }

void TraceMessage(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text) {
  if (!Passes(level)) return;
  ConsoleTrace::Write(level, module, code, text);
  DispatchScope scope;
  std::shared_ptr<const SinkList> sinks = CurrentSinks();
  for (const Sink& sink : *sinks) sink.message(level, module, code, text);
}

void TraceMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                    std::uint32_t value1, std::uint32_t value2) {
  if (!Passes(level)) return;
  ConsoleTrace::WriteEx(level, module, code, text, value1, value2);
  DispatchScope scope;
  std::shared_ptr<const SinkList> sinks = CurrentSinks();
  for (const Sink& sink : *sinks) {
    if (sink.extended != nullptr) {
      sink.extended(level, module, code, text, value1, value2);
    } else {
      sink.message(level, module, code, text);
    }
  }
}

void TraceError(std::int32_t level, const Error& error) {
  if (!Passes(level)) return;
  ConsoleTrace::WriteError(level, error);
  DispatchScope scope;
  std::shared_ptr<const SinkList> sinks = CurrentSinks();
  std::u16string text;
  bool described = false;
  for (const Sink& sink : *sinks) {
    if (sink.error != nullptr) {
      sink.error(level, error);
      continue;
    }
    if (!described) {
      error.GetText(text);
      described = true;
    }
    std::uint32_t full = error.GetCode();
    sink.message(level, ErrorModule(full), ErrorCodeNumber(full), text.c_str());
  }
}

void RegisterTraceSink(TraceMessageEntry message, TraceMessageExEntry extended, TraceErrorEntry error) {
  if (message == nullptr) return;
  SinkTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto list = std::make_shared<SinkList>(*t.sinks);
  auto at = list->begin();
  while (at != list->end() && Address(at->message) < Address(message)) ++at;
  if (at != list->end() && at->message == message) {
    at->extended = extended;
    at->error = error;
  } else {
    list->insert(at, Sink{message, extended, error});
  }
  t.sinks = std::move(list);
}

void UnregisterTraceSink(TraceMessageEntry message) {
  if (message == nullptr) return;
  SinkTable& t = Table();
  std::shared_ptr<const SinkList> old;
  {
    std::lock_guard lock(t.mutex);
    bool found = false;
    auto list = std::make_shared<SinkList>();
    for (const Sink& sink : *t.sinks) {
      if (sink.message == message) {
        found = true;
      } else {
        list->push_back(sink);
      }
    }
    if (!found) return;
    old = std::move(t.sinks);
    t.sinks = std::move(list);
  }
  // Dispatches that took the old list may still be calling the sink; wait
  // until they have let go of it (the final release below then orders their
  // calls before our return). A sink unregistering itself holds the list
  // itself and cannot wait.
  if (t_dispatch_depth == 0) {
    while (old.use_count() > 1) std::this_thread::yield();
  }
  old.reset();
}

// --- the console sink ------------------------------------------------------------

std::size_t ConsoleTrace::FormatLine(std::u16string& out, std::int32_t level, std::uint32_t module,
                                     std::uint32_t code, const char16_t* text, bool line_end, bool strip_tags) {
  out.clear();
  out += static_cast<char16_t>(TraceLevelLetter(level)[0]);
  char16_t digits[9];
  FormatHex32(digits, MakeErrorCode(module, code), kTerminate);
  out += digits;
  out += u':';
  if (text == nullptr) text = u"";
  if (!strip_tags) {
    out += text;
  } else {
    bool in_tag = false;
    for (const char16_t* p = text; *p != 0; ++p) {
      char16_t c = *p;
      if (c == u'\n') {
        out += line_end ? u'\n' : u' ';
      } else if (c == u'<') {
        // A "<" inside a tag ends it and is shown: "<<" writes "<".
        if (in_tag) out += u'<';
        in_tag = !in_tag;
      } else if (in_tag) {
        if (c == u'>') in_tag = false;
      } else {
        out += c;
      }
    }
  }
  if (line_end) out += u'\n';
  return out.size();
}

void ConsoleTrace::Write(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text) {
  std::u16string line;
  FormatLine(line, level, module, code, text, true, true);
  auto& stream = level < 3 ? Oem::CommandLine::OutputStream::StandardOutput()
                           : Oem::CommandLine::OutputStream::StandardError();
  stream.Write(line);
}

void ConsoleTrace::WriteEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                           std::uint32_t, std::uint32_t) {
  Write(level, module, code, text);
}

void ConsoleTrace::WriteError(std::int32_t level, const Error& error) {
  std::u16string text;
  error.GetText(text);
  std::uint32_t full = error.GetCode();
  Write(level, ErrorModule(full), ErrorCodeNumber(full), text.c_str());
}

}  // namespace Common
