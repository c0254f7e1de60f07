// Stopping a running backup through the connection to the backup service:
// the installer engine's exchange before it changes the product.
//
//   auto result = Processor::Network::StopBackup("VaultkeepDemon", installed_version);
//   if (result == Processor::Network::StopBackupResult::kTimedOut) { ... end the service's processes ... }
//
// The caller reads the server name (resource string demon_server_name) and
// the installed product's version; ending the service's processes when it
// does not close in time is the caller's part. A service that stalls (gives
// the connection no id, or leaves the request unanswered) is given up on
// after the connection's time limits (connection_lrpc.h), well within the
// 180 polls.
#pragma once

#include <string>

namespace Processor::Network {

enum class StopBackupResult {
  kNotReached,  // no connection, or closed already right after the request
  kStopped,     // the service closed the connection
  kTimedOut,    // it did not close within 180 polls
  kNoAnswer,    // it took the connection or the request and then did not answer
};

const char* ToString(StopBackupResult result);

// True when the dotted version (up to four decimal parts, missing ones 0)
// is newer than the other.
bool VersionNewerThan(const std::string& version, const std::string& than);

// Connects (no waiting for the server), sends the stop request that fits the
// installed version (20009, empty, for versions after 18.0.0.5018; 20002
// with a 32-bit 1 otherwise), then checks every second, up to 180 times,
// whether the service has dropped the connection. Raises the null-reference
// error when no connection can be made at all.
StopBackupResult StopBackup(const std::string& server_name, const std::string& installed_version);

}  // namespace Processor::Network
