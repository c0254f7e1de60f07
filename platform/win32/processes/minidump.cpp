// Minidumps of the calling process in the form Linux minidumps take.
#include "platform/win32/processes/minidump.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/le.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a minidump of the running process in memory and writes it out in one call.
// MiniDumpWriteDump checks the request and hands the exception pointers to BuildDump, which
// gathers registers, memory maps and loaded modules before it lays out any bytes. Each stream is
// then appended to one growing buffer and noted with its type, size and offset, and the directory
// and header come last because they depend on all of these. Other threads' registers arrive
// through a signal handler and two shared globals, which serve one thread at a time.
constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kVersion = 0xA793;
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kMiscInfoStream = 15;
constexpr std::uint32_t kLinuxMapsStream = 0x47670009;
constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint32_t kElfBuildIdSignature = 0x4270454C;  // "BpEL"
// PutContext reserves exactly this many bytes, and the thread list and the exception stream both
// quote it as the record's size, so the three must agree.
constexpr std::uint32_t kContextSize = 1232;
// The x86-64 System V calling convention lets a function use 128 bytes below its stack pointer
// without moving it, so live data may lie there.
constexpr std::size_t kRedZone = 128;
// The limit for each thread's stack copy, which keeps a large stack mapping from swelling the
// dump.
constexpr std::size_t kMaxStackBytes = 1024 * 1024;

// --- the threads' registers ------------------------------------------------

struct ThreadRegisters {
  pid_t tid = 0;
  // False means that context holds only zeros; BuildDump then writes a blank register record and
  // no stack for the thread.
  bool captured = false;
  CONTEXT context{};
};

// One other thread's registers, handed over by its signal handler.
std::atomic<int> g_capture_state{0};  // 0 idle, 1 asked, 2 done
// The handler fills this before it sets the state to 2, and CaptureThreads reads it only after
// seeing 2. One slot is enough because threads are asked one after another.
CONTEXT g_captured{};

// Runs on the thread being asked, on top of whatever it was doing, so it only copies registers and
// touches the two globals. The registers come from the context the kernel saved at the
// interruption, not from the handler's own frame. If no request is open it returns without
// writing.
void CaptureHandler(int, siginfo_t*, void* host_context) {
  if (g_capture_state.load() != 1) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(host_context);
  const greg_t* g = uc->uc_mcontext.gregs;
  CONTEXT c{};
  // The flags tell a reader which register groups are filled in. Floating-point state is not
  // copied, so its flag is left out.
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  c.Rax = static_cast<DWORD64>(g[REG_RAX]);
  c.Rcx = static_cast<DWORD64>(g[REG_RCX]);
  c.Rdx = static_cast<DWORD64>(g[REG_RDX]);
  c.Rbx = static_cast<DWORD64>(g[REG_RBX]);
  c.Rsp = static_cast<DWORD64>(g[REG_RSP]);
  c.Rbp = static_cast<DWORD64>(g[REG_RBP]);
  c.Rsi = static_cast<DWORD64>(g[REG_RSI]);
  c.Rdi = static_cast<DWORD64>(g[REG_RDI]);
  c.R8 = static_cast<DWORD64>(g[REG_R8]);
  c.R9 = static_cast<DWORD64>(g[REG_R9]);
  c.R10 = static_cast<DWORD64>(g[REG_R10]);
  c.R11 = static_cast<DWORD64>(g[REG_R11]);
  c.R12 = static_cast<DWORD64>(g[REG_R12]);
  c.R13 = static_cast<DWORD64>(g[REG_R13]);
  c.R14 = static_cast<DWORD64>(g[REG_R14]);
  c.R15 = static_cast<DWORD64>(g[REG_R15]);
  c.Rip = static_cast<DWORD64>(g[REG_RIP]);
  c.EFlags = static_cast<DWORD>(g[REG_EFL]);
  // Linux packs several segment selectors into this one slot, with CS in the lowest 16 bits.
  c.SegCs = static_cast<WORD>(static_cast<std::uint64_t>(g[REG_CSGSFS]) & 0xFFFF);
  g_captured = c;
  // This store must stay after the copy to g_captured: the waiting thread takes the value 2 as
  // proof that the registers are complete.
  g_capture_state.store(2);
}

// The kernel's thread id, in the same numbering as the entries of /proc/self/task, so the caller
// can be found among them.
pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Lists the threads by reading the task directory, whose numeric entries are thread ids. If the
// directory cannot be opened the list is empty, and the dump then has a thread list with a count
// of 0.
std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    // Passes over the entries "." and "..", which are not threads.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
  }
  closedir(dir);
  return ids;
}

// Every thread: the caller's registers from `own` (the exception's context,
// or the caller's at the call), the others' by a signal each answers.
std::vector<ThreadRegisters> CaptureThreads(pid_t self, const CONTEXT& own) {
  std::vector<ThreadRegisters> threads;
  const int capture_signal = SIGRTMIN + 6;
  struct sigaction action{}, previous{};
  action.sa_sigaction = CaptureHandler;
  // SA_SIGINFO gives the handler the saved context it reads. SA_RESTART lets the kernel resume
  // many interrupted system calls, so that fewer of them fail with EINTR in the threads being
  // asked.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(capture_signal, &action, &previous);
  for (pid_t tid : ThreadIds()) {
    ThreadRegisters entry;
    entry.tid = tid;
    if (tid == self) {
      // The caller sends itself no signal: the handler would record this function's frames instead
      // of the place the dump is about.
      entry.captured = true;
      entry.context = own;
    } else {
      // The request must be open before the signal goes out, since the handler ignores a signal
      // that finds any state but 1.
      g_capture_state.store(1);
      if (syscall(SYS_tgkill, getpid(), tid, capture_signal) == 0) {
        // A thread that does not answer within a second (it has the signal
        // blocked, or it is gone) is written without registers.
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
          if (g_capture_state.load() == 2) break;
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          if (now.tv_sec - start.tv_sec >= 1) break;
          sched_yield();
        }
      }
      // Tested again rather than remembered from the loop, so an answer that comes just as the
      // wait ends is still used.
      if (g_capture_state.load() == 2) {
        entry.captured = true;
        entry.context = g_captured;
      }
      g_capture_state.store(0);
    }
    threads.push_back(entry);
  }
  // Puts back the handling that the program had for this signal before the capture.
  sigaction(capture_signal, &previous, nullptr);
  return threads;
}

// --- memory maps -------------------------------------------------------------

struct HostMapping {
  std::uint64_t start, end;
  bool readable;
};

// Reads until the end because files under /proc do not report their length beforehand. A file that
// cannot be opened gives an empty string; for the maps this means no stacks are found and the maps
// stream is empty.
std::string ReadProcFile(const char* path) {
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// Parses one mapping per line. For "1000-3000 rw-p" the first number stops at the dash and the
// second at the space, giving start 0x1000, end 0x3000 (exclusive) and readable, because the first
// permission letter is r.
std::vector<HostMapping> Mappings(const std::string& maps) {
  std::vector<HostMapping> out;
  std::size_t pos = 0;
  while (pos < maps.size()) {
    std::size_t end = maps.find('\n', pos);
    if (end == std::string::npos) end = maps.size();
    std::string line = maps.substr(pos, end - pos);
    pos = end + 1;
    char* rest = nullptr;
    HostMapping m{};
    m.start = std::strtoull(line.c_str(), &rest, 16);
    if (rest == nullptr || *rest != '-') continue;
    m.end = std::strtoull(rest + 1, &rest, 16);
    m.readable = rest != nullptr && rest[0] == ' ' && rest[1] == 'r';
    out.push_back(m);
  }
  return out;
}

// The readable range of a thread's stack from its stack pointer on.
bool StackRange(const std::vector<HostMapping>& maps, std::uint64_t sp, std::uint64_t* start, std::uint64_t* end) {
  for (const HostMapping& m : maps) {
    // For a mapping 0x10000 to 0x14000, a stack pointer of 0x12000 gives the range 0x11F80 to
    // 0x14000, which includes the red zone. At 0x10040 the red zone would begin before the
    // mapping, so the range starts at 0x10000. The size limit counts from the adjusted start and
    // drops the far end, which holds the oldest frames.
    if (sp >= m.start && sp < m.end && m.readable) {
      *start = sp >= m.start + kRedZone ? sp - kRedZone : m.start;
      *end = m.end - *start > kMaxStackBytes ? *start + kMaxStackBytes : m.end;
      return true;
    }
  }
  return false;
}

// Stacks hold memory a sanitizer keeps poisoned (red zones, frames that
// returned); the kernel copies it without looking.
void CopyOwnMemory(std::uint64_t address, std::uint8_t* to, std::size_t size) {
  iovec local{to, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  // The destination was zeroed when BuildDump made room for it, so bytes the kernel does not copy
  // stay zero.
  process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
}

// --- modules -------------------------------------------------------------------

struct LoadedObject {
  std::string path;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  // Stays empty for an object without a GNU build id note; its code-view record then holds only
  // the four-byte signature.
  std::vector<std::uint8_t> build_id;
};

std::string ProgramPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink does not terminate its result, so the string is built from the returned length. A
  // failure gives an empty path.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Called by dl_iterate_phdr once for each loaded object; data is BuildDump's module list. It
// returns 0 on every path because any other value would end the walk early.
int CollectModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* modules = static_cast<std::vector<LoadedObject>*>(data);
  LoadedObject module;
  module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (module.path.empty()) {
    // The program itself is the first object, without a name.
    if (!modules->empty()) return 0;
    module.path = ProgramPath();
  }
  std::uint64_t low = ~0ull, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      // Load segments give addresses relative to the object's load address. The lowest is rounded
      // down to a 4096-byte page and the highest end is kept as it is: segments at 0x0 and 0x3DE0,
      // the second 0x300 bytes long, span 0x0 to 0x40E0.
      low = std::min<std::uint64_t>(low, ph.p_vaddr & ~0xFFFull);
      high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
    } else if (ph.p_type == PT_NOTE && module.build_id.empty()) {
      const auto* note = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
      std::size_t offset = 0;
      while (offset + 12 <= ph.p_memsz) {
        std::uint32_t name_size = GetLe32(note + offset);
        std::uint32_t desc_size = GetLe32(note + offset + 4);
        std::uint32_t type = GetLe32(note + offset + 8);
        std::size_t name_at = offset + 12;
        // Name and description are each padded to four bytes. A build id of 20 bytes has its name
        // at 12, its description at 16 and the next note at 36.
        std::size_t desc_at = name_at + ((name_size + 3) & ~3u);
        std::size_t next = desc_at + ((desc_size + 3) & ~3u);
        if (next > ph.p_memsz) break;
        // Type 3 under the owner "GNU" is the build id. The name size of 4 counts the terminating
        // zero, and the comparison covers it too.
        if (type == 3 && name_size == 4 && std::memcmp(note + name_at, "GNU", 4) == 0) {
          module.build_id.assign(note + desc_at, note + desc_at + desc_size);
          break;
        }
        offset = next;
      }
    }
  }
  // An object without load segments leaves low at its maximum and high at 0, and is not listed.
  if (high <= low) return 0;
  module.base = info->dlpi_addr + low;
  module.size = high - low;
  modules->push_back(std::move(module));
  return 0;
}

// --- writing -------------------------------------------------------------------

void Align(Bytes* out, std::size_t to) {
  while (out->size() % to != 0) out->push_back(0);
}

// The offset of the next byte to be appended. Take it after Align, or it will point at the
// padding.
std::uint32_t Rva(const Bytes& out) { return static_cast<std::uint32_t>(out.size()); }

// Writes a minidump string: the length in bytes, the UTF-16 units, then a zero unit that the
// length leaves out. "abc" is stored with length 6. The returned offset is that of the length
// field.
std::uint32_t PutString(Bytes* out, const std::string& utf8) {
  Align(out, 4);
  std::uint32_t rva = Rva(*out);
  std::u16string text;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t length = 1;
    // The lead byte tells how many bytes the character takes. A sequence cut off by the end of the
    // text matches a shorter form or passes through as a single unit, so nothing is read beyond
    // the string.
    if (c >= 0xF0 && i + 3 < utf8.size()) { cp = ((c & 7u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) | (utf8[i + 3] & 0x3Fu); length = 4; }
    else if (c >= 0xE0 && i + 2 < utf8.size()) { cp = ((c & 15u) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu); length = 3; }
    else if (c >= 0xC0 && i + 1 < utf8.size()) { cp = ((c & 31u) << 6) | (utf8[i + 1] & 0x3Fu); length = 2; }
    if (cp >= 0x10000) {
      // Characters above U+FFFF need two units. U+1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  PutLe32(out, static_cast<std::uint32_t>(text.size() * 2));
  for (char16_t unit : text) PutLe16(out, unit);
  PutLe16(out, 0);
  return rva;
}

// The x86-64 context record of a minidump (1232 bytes).
std::uint32_t PutContext(Bytes* out, const CONTEXT* c) {
  Align(out, 16);
  std::uint32_t rva = Rva(*out);
  std::size_t at = out->size();
  out->resize(at + kContextSize, 0);
  std::uint8_t* p = out->data() + at;
  if (c == nullptr) {
    // A thread without registers still gets a full-sized record, marked with the architecture
    // alone so that no register group is claimed as valid.
    SetLe32(p + 48, CONTEXT_AMD64);
    return rva;
  }
  SetLe32(p + 48, c->ContextFlags);
  SetLe32(p + 52, c->MxCsr);
  SetLe16(p + 56, c->SegCs);
  SetLe16(p + 58, c->SegDs);
  SetLe16(p + 60, c->SegEs);
  SetLe16(p + 62, c->SegFs);
  SetLe16(p + 64, c->SegGs);
  SetLe16(p + 66, c->SegSs);
  SetLe32(p + 68, c->EFlags);
  // The order is that of the record, not of the CONTEXT members' names, and must not change: slot
  // 0 (Rax) lands at byte 120, slot 4 (Rsp) at 152 and slot 16 (Rip) at 248.
  const DWORD64 integers[] = {c->Rax, c->Rcx, c->Rdx, c->Rbx, c->Rsp, c->Rbp, c->Rsi, c->Rdi,
                              c->R8,  c->R9,  c->R10, c->R11, c->R12, c->R13, c->R14, c->R15, c->Rip};
  for (std::size_t i = 0; i < std::size(integers); ++i) SetLe64(p + 120 + 8 * i, integers[i]);
  return rva;
}

// Fills in a size and offset pair inside bytes already reserved; it does not extend the buffer.
void PutLocation(Bytes* out, std::size_t at, std::uint32_t size, std::uint32_t rva) {
  SetLe32(out->data() + at, size);
  SetLe32(out->data() + at + 4, rva);
}

struct Stream {
  std::uint32_t type, size, rva;
};

// Turns the exception codes that have a matching Linux signal into its number; other codes are
// written unchanged.
std::uint32_t SignalOf(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return SIGSEGV;
    case EXCEPTION_IN_PAGE_ERROR: return SIGBUS;
    case EXCEPTION_ILLEGAL_INSTRUCTION: return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return SIGFPE;
    default: return code;
  }
}

Bytes BuildDump(const EXCEPTION_POINTERS* pointers) {
  pid_t self = CurrentTid();
  CONTEXT own{};
  if (pointers != nullptr && pointers->ContextRecord != nullptr) {
    // With an exception, the caller's thread is shown as it was at the fault. Its stack copy
    // follows from this too, since the range is found from this context's Rsp.
    own = *pointers->ContextRecord;
  } else {
    RtlCaptureContext(&own);
  }
  std::vector<ThreadRegisters> threads = CaptureThreads(self, own);
  // The same text serves the stack lookup here and the maps stream later, so both describe one
  // moment.
  std::string maps_text = ReadProcFile("/proc/self/maps");
  std::vector<HostMapping> maps = Mappings(maps_text);
  std::vector<LoadedObject> modules;
  dl_iterate_phdr(CollectModule, &modules);

  Bytes out(32, 0);  // header, filled in at the end
  std::vector<Stream> streams;

  // Threads, each with its registers and the memory of its stack.
  struct StackCopy {
    std::uint64_t start;
    std::uint32_t size, rva;
  };
  // Runs parallel to threads, as does context_rvas, so every thread adds an entry to both. A size
  // of 0 marks a thread without a stack copy.
  std::vector<StackCopy> stacks;
  std::vector<std::uint32_t> context_rvas;
  for (const ThreadRegisters& t : threads) {
    context_rvas.push_back(PutContext(&out, t.captured ? &t.context : nullptr));
    StackCopy copy{0, 0, 0};
    std::uint64_t start = 0, end = 0;
    if (t.captured && StackRange(maps, t.context.Rsp, &start, &end)) {
      Align(&out, 16);
      copy = {start, static_cast<std::uint32_t>(end - start), Rva(out)};
      // Kept as an index because the resize may move the buffer; a pointer is taken only
      // afterwards.
      std::size_t at = out.size();
      out.resize(at + (end - start), 0);
      CopyOwnMemory(start, out.data() + at, end - start);
    }
    stacks.push_back(copy);
  }
  Align(&out, 8);
  Stream thread_list{kThreadListStream, 0, Rva(out)};
  PutLe32(&out, static_cast<std::uint32_t>(threads.size()));
  for (std::size_t i = 0; i < threads.size(); ++i) {
    PutLe32(&out, static_cast<std::uint32_t>(threads[i].tid));
    PutLe32(&out, 0);  // suspend count
    PutLe32(&out, 0);  // priority class
    PutLe32(&out, 0);  // priority
    PutLe64(&out, 0);  // environment block
    PutLe64(&out, stacks[i].start);
    PutLe32(&out, stacks[i].size);
    PutLe32(&out, stacks[i].rva);
    PutLe32(&out, kContextSize);
    PutLe32(&out, context_rvas[i]);
  }
  // Sizes are measured from the bytes written: the count takes 4 and each thread 48, so two
  // threads give 100.
  thread_list.size = Rva(out) - thread_list.rva;
  streams.push_back(thread_list);

  Stream memory_list{kMemoryListStream, 0, 0};
  Align(&out, 8);
  memory_list.rva = Rva(out);
  std::uint32_t stack_count = 0;
  // The count precedes the entries, so the stacks that exist are counted first. The entries point
  // at the bytes the thread list already refers to, and no memory is stored twice.
  for (const StackCopy& s : stacks) stack_count += s.size != 0 ? 1 : 0;
  PutLe32(&out, stack_count);
  for (const StackCopy& s : stacks) {
    if (s.size == 0) continue;
    PutLe64(&out, s.start);
    PutLe32(&out, s.size);
    PutLe32(&out, s.rva);
  }
  memory_list.size = Rva(out) - memory_list.rva;
  streams.push_back(memory_list);

  // Modules: names and code-view records first, then the list.
  std::vector<std::uint32_t> name_rvas, cv_rvas, cv_sizes;
  for (const LoadedObject& m : modules) {
    // Names and records vary in length, while the list must be an unbroken run of 108-byte
    // entries, so they are written beforehand and only their offsets go into the list.
    name_rvas.push_back(PutString(&out, m.path));
    Align(&out, 4);
    cv_rvas.push_back(Rva(out));
    PutLe32(&out, kElfBuildIdSignature);
    out.insert(out.end(), m.build_id.begin(), m.build_id.end());
    cv_sizes.push_back(static_cast<std::uint32_t>(4 + m.build_id.size()));
  }
  Align(&out, 8);
  Stream module_list{kModuleListStream, 0, Rva(out)};
  PutLe32(&out, static_cast<std::uint32_t>(modules.size()));
  for (std::size_t i = 0; i < modules.size(); ++i) {
    std::size_t at = out.size();
    out.resize(at + 108, 0);
    SetLe64(out.data() + at, modules[i].base);
    SetLe32(out.data() + at + 8, static_cast<std::uint32_t>(modules[i].size));
    SetLe32(out.data() + at + 20, name_rvas[i]);
    SetLe32(out.data() + at + 24, 0xFEEF04BD);  // the fixed file information's signature
    PutLocation(&out, at + 76, cv_sizes[i], cv_rvas[i]);
  }
  module_list.size = Rva(out) - module_list.rva;
  streams.push_back(module_list);

  // The system: x86-64 Linux, with the kernel's release as its version.
  utsname names{};
  uname(&names);
  std::string description = std::string(names.sysname) + " " + names.release + " " + names.version + " " + names.machine;
  std::uint32_t csd_rva = PutString(&out, description);
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "6.1.0-13-generic" gives 6, 1 and 0; parts that cannot be read stay 0.
  std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
  Align(&out, 8);
  Stream system_info{kSystemInfoStream, 56, Rva(out)};
  {
    std::size_t at = out.size();
    out.resize(at + 56, 0);
    std::uint8_t* p = out.data() + at;
    SetLe16(p, kArchitectureAmd64);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // The field is one byte wide. A count that is unknown or does not fit is written as 1, since
    // 256 would be cut to 0.
    p[6] = static_cast<std::uint8_t>(processors > 0 && processors < 256 ? processors : 1);
    p[7] = 1;  // a workstation
    SetLe32(p + 8, major);
    SetLe32(p + 12, minor);
    SetLe32(p + 16, build);
    SetLe32(p + 20, kPlatformLinux);
    SetLe32(p + 24, csd_rva);
  }
  streams.push_back(system_info);

  // The process id.
  Align(&out, 8);
  Stream misc{kMiscInfoStream, 24, Rva(out)};
  // The record starts with its own size, which must match the 24 bytes of the six fields written
  // here.
  PutLe32(&out, 24);
  PutLe32(&out, 1);  // the process id is set
  PutLe32(&out, static_cast<std::uint32_t>(getpid()));
  PutLe32(&out, 0);
  PutLe32(&out, 0);
  PutLe32(&out, 0);
  streams.push_back(misc);

  // The memory map, as Linux dumps carry it.
  Stream linux_maps{kLinuxMapsStream, static_cast<std::uint32_t>(maps_text.size()), Rva(out)};
  out.insert(out.end(), maps_text.begin(), maps_text.end());
  streams.push_back(linux_maps);

  if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    // Written before the stream begins so that the stream's 168 bytes stay together. Without a
    // context record this is the blank form.
    std::uint32_t context_rva = PutContext(&out, pointers->ContextRecord);
    Align(&out, 8);
    Stream exception{kExceptionStream, 168, Rva(out)};
    std::size_t at = out.size();
    out.resize(at + 168, 0);
    std::uint8_t* p = out.data() + at;
    // This is the calling thread, the same one whose entry in the thread list carries the
    // exception's registers.
    SetLe32(p, static_cast<std::uint32_t>(self));
    SetLe32(p + 8, SignalOf(record.ExceptionCode));
    SetLe32(p + 12, record.ExceptionFlags);
    // Linux dumps give the address the fault was about.
    std::uint64_t address = record.NumberParameters >= 2 && record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION
                                ? record.ExceptionInformation[1]
                                : reinterpret_cast<std::uint64_t>(record.ExceptionAddress);
    SetLe64(p + 24, address);
    // At most 15 parameters fit: from byte 40 they end at 40 + 8 * 15 = 160, where the context's
    // location begins.
    DWORD count = record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS ? EXCEPTION_MAXIMUM_PARAMETERS
                                                                         : record.NumberParameters;
    SetLe32(p + 32, count);
    for (DWORD i = 0; i < count; ++i) SetLe64(p + 40 + 8 * i, record.ExceptionInformation[i]);
    PutLocation(&out, at + 160, kContextSize, context_rva);
    streams.push_back(exception);
  }

  Align(&out, 4);
  std::uint32_t directory = Rva(out);
  for (const Stream& s : streams) {
    PutLe32(&out, s.type);
    PutLe32(&out, s.size);
    PutLe32(&out, s.rva);
  }
  // Taken only now that nothing more is appended, because growth could have moved the buffer. The
  // 32 bytes reserved at the start are filled with the stream count and the directory's offset.
  std::uint8_t* header = out.data();
  SetLe32(header, kSignature);
  SetLe32(header + 4, kVersion);
  SetLe32(header + 8, static_cast<std::uint32_t>(streams.size()));
  SetLe32(header + 12, directory);
  SetLe32(header + 20, static_cast<std::uint32_t>(std::time(nullptr)));
  SetLe64(header + 24, MiniDumpNormal);
  return out;
}

}  // namespace
}  // namespace platform

// Refuses what it does not serve before any thread is signalled, then builds the whole dump in
// memory, so a refused request leaves the file untouched.
BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                              PMINIDUMP_EXCEPTION_INFORMATION exception,
                              MINIDUMP_USER_STREAM_INFORMATION* user_streams,
                              MINIDUMP_CALLBACK_INFORMATION* callback) {
  using namespace platform;
  bool self = process == GetCurrentProcess() || process_id == GetCurrentProcessId();
  if (!self || user_streams != nullptr || callback != nullptr || type != MiniDumpNormal) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  }
  if (exception != nullptr && exception->ClientPointers) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  Bytes dump = BuildDump(exception != nullptr ? exception->ExceptionPointers : nullptr);
  DWORD written = 0;
  if (!WriteFile(file, dump.data(), static_cast<DWORD>(dump.size()), &written, nullptr)) return FALSE;
  // A write that succeeds but falls short is reported as a full disk, so TRUE means that every
  // byte was accepted.
  if (written != dump.size()) return Fail(ERROR_DISK_FULL);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
