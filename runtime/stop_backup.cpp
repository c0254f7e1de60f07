// The stop-backup exchange with the backup service.
#include "runtime/stop_backup.h"

#include <cstdint>
#include <string_view>

#include "foundation/trace.h"
#include "platform/base/digit_run.h"
#include "platform/win32/modules/win32.h"
#include "runtime/connection_lrpc.h"

namespace Processor::Network {

namespace {

// Asks the backup service to end a running backup and waits for it to drop the connection, which
// is the sole sign of success. StopBackup connects, returns early on a connection that is already
// closed, sends one packet chosen by VersionNewerThan, then polls the connection state. The packet
// must go out before the polling starts, since a closed state means success only after it.
constexpr std::uint32_t kStopPacket = 20009;
constexpr std::uint32_t kStopPacketOld = 20002;
constexpr int kPolls = 180;
constexpr DWORD kPollMs = 1000;

// Up to four parts; a part that is not a number ends the reading.
void ParseVersion(const std::string& text, unsigned long long parts[4]) {
  std::size_t position = 0;
  for (int i = 0; i < 4; ++i) {
    parts[i] = 0;
    if (position >= text.size()) continue;
    // The 18-digit cap keeps the value within 64 bits. A longer run ends on a digit instead of a
    // dot, which stops the reading and leaves the later parts 0.
    platform::DigitRun run = platform::ReadDigitRun(std::string_view(text).substr(position, 18));
    parts[i] = run.value;
    std::size_t end = position + run.length;
    position = end < text.size() && text[end] == '.' ? end + 1 : text.size();
  }
}

}  // namespace

const char* ToString(StopBackupResult result) {
  switch (result) {
    case StopBackupResult::kNotReached:
      return "not reached";
    case StopBackupResult::kStopped:
      return "stopped";
    case StopBackupResult::kTimedOut:
      return "timed out";
    case StopBackupResult::kNoAnswer:
      return "no answer";
  }
  return "?";
}

bool VersionNewerThan(const std::string& version, const std::string& than) {
  unsigned long long a[4], b[4];
  ParseVersion(version, a);
  ParseVersion(than, b);
  // The first differing part decides: 18.0.1 reads as 18, 0, 1, 0 and beats 18.0.0.5018 at the
  // third part. Equal versions are not newer, so 18.0.0.5018 itself gets the old packet.
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

StopBackupResult StopBackup(const std::string& server_name, const std::string& installed_version) {
  RefPtr<LRPCBinder> binder = LRPCBinder::Create(server_name);
  RefPtr<Connection> connection = binder->Connect(false);
  if (!connection) ThrowNullReference();
  if (connection->GetState() == kStateClosed) {
    return connection->TakeLastError() == kLastErrorNoAnswer ? StopBackupResult::kNoAnswer
                                                              : StopBackupResult::kNotReached;
  }

  Common::TraceMessage(2, 1, 0, u"Stopping the backup");
  // The number 1 in four bytes, lowest first.
  const std::uint8_t one[4] = {1, 0, 0, 0};
  QuillonPacket packet = VersionNewerThan(installed_version, "18.0.0.5018") ? QuillonPacket(kStopPacket, nullptr, 0)
                                                                             : QuillonPacket(kStopPacketOld, one, 4);
  // The send's answer is not needed (only the service closing counts),
  // unless the service never gave one.
  if (!connection->Send(&packet) && connection->TakeLastError() == kLastErrorNoAnswer) {
    return StopBackupResult::kNoAnswer;
  }

  // The state is checked before each sleep, so a service that closes at once costs no wait; the
  // last check comes about 179 seconds after the first.
  for (int poll = 0; poll < kPolls; ++poll) {
    if (connection->GetState() == kStateClosed) return StopBackupResult::kStopped;
    Sleep(kPollMs);
  }
  Common::TraceMessage(2, 1, 0, u"Stopping the backup timeout expired");
  return StopBackupResult::kTimedOut;
}

}  // namespace Processor::Network
