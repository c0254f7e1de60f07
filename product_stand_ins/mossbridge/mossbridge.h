// The sync agent's library, Mossbridge.dll, as the programs bind it: the
// entry points they call, their records and types. This machine's
// Mossbridge.dll is a stand-in that answers from a script a test writes,
// `$PLATFORM_ROOT/product/mossbridge.txt`, read anew by every call: one rule
// per line, fields separated by tabs, texts in UTF-8, GUIDs in the braceless
// form:
//
//   login        <user> <password>              the credentials it accepts
//   link         <box> <file|folder> <path> <link>   an item and its public link
//   feed         <feed id> <name> <online 0|1> <default 0|1> <local 0|1>
//                                               a feed the agent knows
//   subscription <feed id> <subscription id> <local folder> <flags>
//                                               a folder joined to a feed (flags
//                                               in decimal: 2 paused, 4 password)
//   status       <subscription id> <relative path> <status>
//                                               an item's feed-item status
//   browse       <box> <path> <link>            the browse link of a location
//   fail         <call> network                 that call fails as the network would
//   fail         <call> <id or text>            that call fails for that argument
//
// Without a script every sign-in is refused and no feed is known. A local
// path lies in the subscription whose folder starts it (without regard to
// case, at a separator); its relative path is the rest without the
// separator, empty for the folder itself; a path in no subscription gets
// all-zero ids. Pause and resume are kept in `product/mossbridge.paused`
// (a subscription id and "paused" or "resumed" a line, the last one of an
// id holding), which sets or clears the script's flag 2. ObtainFeed joins
// the request's folder to a feed the script knows, under the request's new
// subscription id, in `product/mossbridge.joined` (feed id, subscription id
// and folder a line), which counts as more subscription rules. SyncNow,
// ForgetFeed and RemoveFeed fail for an id no subscription or feed has.
//
// Each feed call is a line of the journal `$PLATFORM_ROOT/product/mossbridge.journal`,
// the name, its arguments and "ok" or "failed" separated by tabs, e.g.
//
//   PauseFeed   6B29FC40-CA47-1067-B31D-00DD010662DA   ok
//
//   Mossbridge::Session session = 0;
//   Common::Error error = login(user, password, session);
//   if (!error) error = get_public_link(session, box, path, is_file, link);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "platform/win32/kernel/types.h"

namespace Mossbridge {

// What Login answers and GetPublicLink takes; never 0 once signed in.
using Session = std::uint32_t;

// The exported names and their types; every call answers an empty error on
// success.
inline constexpr char kLoginName[] = "Login";
using LoginFunction = Common::Error (*)(const std::u16string& user, const std::u16string& password,
                                        Session& session);
inline constexpr char kGetPublicLinkName[] = "GetPublicLink";
using GetPublicLinkFunction = Common::Error (*)(Session session, const std::u16string& box,
                                                const std::u16string& path, const bool& is_file,
                                                std::u16string& link);

// A local path's place in the synced folders.
struct SyncRelativePath {
  GUID feed_id{};
  GUID subscription_id{};
  std::u16string relative_path;
};

// One computer's local folder joined to a feed.
inline constexpr std::uint32_t kSubscriptionPaused = 0x2;
inline constexpr std::uint32_t kSubscriptionPasswordProtected = 0x4;
struct Subscription {
  GUID id{};
  GUID owner{};
  std::u16string local_folder;
  std::u16string name;
  std::u16string computer_name;
  std::uint32_t flags = 0;
  Common::Error error;
  std::u16string state_text;
};

// A feed ("box") and its subscriptions.
struct Feed {
  GUID id{};
  std::u16string name;
  std::u16string description;
  bool online = false;
  bool read_only = false;
  bool default_feed = false;
  bool local_feed = false;
  std::vector<Subscription> subscriptions;
  std::vector<Subscription> invitations;
};

// One line of the agent's feed list.
struct FeedListEntry {
  GUID subscription_id{};
  GUID feed_id{};
  std::u16string name;
  std::u16string description;
  std::u16string local_folder;
  std::u16string owner;
  std::u16string owner_email;
  bool online = false;
  bool default_feed = false;
  bool local_feed = false;
  std::u16string computer_name;
  std::u16string state_text;
  std::uint32_t size = 0;
  Common::Error error;
  std::vector<std::u16string> members;
  std::uint32_t counters[6] = {};
};

// What joining a local folder to a feed asks for.
struct JoinRequest {
  GUID subscription_id{};
  GUID feed_id{};
  std::u16string name;
  std::u16string description;
  std::u16string local_folder;
  std::u16string owner;
  std::u16string owner_email;
  bool online = false;
  bool default_feed = false;
  bool local_feed = false;
  std::u16string computer_name;
  std::u16string state_text;
  std::u16string password;
};

inline constexpr char kGetSyncRelativePathName[] = "GetSyncRelativePath";
using GetSyncRelativePathFunction = Common::Error (*)(const std::u16string& path, SyncRelativePath& record);
inline constexpr char kGetFeedName[] = "GetFeed";
using GetFeedFunction = Common::Error (*)(const GUID& feed_id, Feed& feed);
inline constexpr char kGetAllFeedsName[] = "GetAllFeeds";
using GetAllFeedsFunction = Common::Error (*)(std::vector<FeedListEntry>& feeds);
inline constexpr char kPauseFeedName[] = "PauseFeed";
inline constexpr char kResumeFeedName[] = "ResumeFeed";
using PauseFeedFunction = Common::Error (*)(const Subscription& subscription);
inline constexpr char kSyncNowName[] = "SyncNow";
using SyncNowFunction = Common::Error (*)(const GUID& subscription_id);
inline constexpr char kForgetFeedName[] = "ForgetFeed";
using ForgetFeedFunction = Common::Error (*)(void* reserved, const GUID& subscription_id, std::uint32_t flag);
inline constexpr char kRemoveFeedName[] = "RemoveFeed";
using RemoveFeedFunction = Common::Error (*)(void* reserved, const GUID& feed_id);
inline constexpr char kGetFeedItemStatusName[] = "GetFeedItemStatus";
using GetFeedItemStatusFunction = Common::Error (*)(const GUID& subscription_id, const std::u16string& relative_path,
                                                    std::uint32_t& status);
inline constexpr char kIsFolderSubscribedName[] = "IsFolderSubscribed";
using IsFolderSubscribedFunction = Common::Error (*)(const std::u16string& path, bool& subscribed);
inline constexpr char kObtainFeedName[] = "ObtainFeed";
using ObtainFeedFunction = Common::Error (*)(void* reserved, const JoinRequest& request);
inline constexpr char kGetBrowseBoxLinkName[] = "GetBrowseBoxLink";
using GetBrowseBoxLinkFunction = Common::Error (*)(void* reserved, const std::u16string& box,
                                                   const std::u16string& path, std::u16string& link);

// Feed-item statuses the callers read.
inline constexpr std::uint32_t kItemError = 2;
inline constexpr std::uint32_t kItemInProgress = 3;

// Under the system root.
inline constexpr char kScriptFile[] = "/product/mossbridge.txt";
inline constexpr char kJournalFile[] = "/product/mossbridge.journal";
inline constexpr char kPausedFile[] = "/product/mossbridge.paused";
inline constexpr char kJoinedFile[] = "/product/mossbridge.joined";

// The errors of the stand-in (its own module); each carries a text.
inline constexpr std::uint32_t kErrorModule = 0x0233;
inline constexpr std::uint32_t kErrorLoginRefused = Common::MakeErrorCode(kErrorModule, 1);
inline constexpr std::uint32_t kErrorItemNotFound = Common::MakeErrorCode(kErrorModule, 2);
inline constexpr std::uint32_t kErrorNetwork = Common::MakeErrorCode(kErrorModule, 3);
inline constexpr std::uint32_t kErrorNotSignedIn = Common::MakeErrorCode(kErrorModule, 4);
inline constexpr std::uint32_t kErrorUnknownFeed = Common::MakeErrorCode(kErrorModule, 5);

}  // namespace Mossbridge
