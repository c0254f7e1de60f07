// The stand-in Mossbridge.dll: sign-in, public links and the feed calls
// answered from the script of the machine's system root, each feed call
// written to the journal (mossbridge.h says how).
#include "product_stand_ins/mossbridge/mossbridge.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/guid_text.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"

namespace {

// The sessions Login gave in this process, numbered from the first.
constexpr Mossbridge::Session kFirstSession = 0x51A7;
// Zero until the first successful Login in this process, then the highest session given. It lives
// in memory only, so a new process starts without sessions whatever the script says.
Mossbridge::Session g_last_session = 0;

std::vector<std::vector<std::string>> ReadScript() {
  return platform::ReadTabSeparatedLines(platform::SystemRoot() + Mossbridge::kScriptFile);
}

// Knows only the "network" form of a fail rule. Login and GetPublicLink use it, so they cannot be
// made to fail for a single argument as the feed calls can.
bool Fails(const std::vector<std::vector<std::string>>& rules, const char* call) {
  for (const auto& rule : rules) {
    if (rule.size() == 3 && rule[0] == "fail" && rule[1] == call && rule[2] == "network") return true;
  }
  return false;
}

// Call sites pass different tags even for the same code: a network failure of Login and one of
// GetPublicLink share kErrorNetwork but not the tag.
Common::Error Failure(Common::LineTag tag, std::uint32_t code, const char16_t* text) {
  return Common::Error(tag, code, text);
}

// A call that fails for this argument ("fail <call> <argument>").
bool FailsFor(const std::vector<std::vector<std::string>>& rules, const char* call, const std::string& argument) {
  for (const auto& rule : rules) {
    // The argument is compared as exact text, so an id in a fail rule must be spelled the way Id()
    // writes it, and a path the way the caller passes it.
    if (rule.size() == 3 && rule[0] == "fail" && rule[1] == call && (rule[2] == "network" || rule[2] == argument)) {
      return true;
    }
  }
  return false;
}

// Serialises the appends of this process to the journal, the paused list and the joined list. It
// is not recursive, so SetPaused and ObtainFeed let go of it before they call Journal, which takes
// it itself.
std::mutex g_journal_lock;

void Journal(const std::vector<std::string>& fields) {
  std::lock_guard<std::mutex> hold(g_journal_lock);
  std::string line;
  // The separator depends on the line having text already, so the first field must not be empty;
  // callers put the call's name there. {"SyncNow", id, "ok"} gives two tabs.
  for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
  // The stream is declared after the lock and so closes, and flushes, before the lock is released:
  // lines of two threads do not mix.
  std::ofstream out(platform::SystemRoot() + Mossbridge::kJournalFile, std::ios::app | std::ios::binary);
  out << line << "\n";
}

std::string Outcome(const Common::Error& error) { return error ? "failed" : "ok"; }
std::string Id(const GUID& id) { return Common::GuidToString(id); }
std::string Text(const std::u16string& text) { return platform::ToUtf8(text); }

// A GUID is 16 bytes without padding, so comparing the raw bytes compares the values.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

GUID ParseId(const std::string& text) {
  // Text that does not parse gives the zero GUID, whatever the parser left in `id`.
  GUID id{};
  if (!Common::GuidFromText(&id, text.c_str())) id = GUID{};
  return id;
}

std::u16string Backslashed(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

// Turns "C:\Sync\" into "C:\Sync", so the character after a matching prefix can be tested for a
// separator. A text of separators alone becomes empty, which GetSyncRelativePath skips.
std::u16string WithoutTrailingSeparators(std::u16string text) {
  while (!text.empty() && text.back() == u'\\') text.pop_back();
  return text;
}

// The feeds of the script with their subscriptions, the paused ones flagged.
std::vector<Mossbridge::Feed> Feeds(const std::vector<std::vector<std::string>>& rules) {
  // Pause and resume change the script's flags: the latest state per id.
  std::vector<std::vector<std::string>> changed =
      platform::ReadTabSeparatedLines(platform::SystemRoot() + Mossbridge::kPausedFile);
  std::vector<Mossbridge::Feed> feeds;
  // All feeds are collected before any subscription is attached, so a subscription rule may stand
  // above its feed in the script. Lines with another number of fields are passed over.
  for (const auto& rule : rules) {
    if (rule.size() == 6 && rule[0] == "feed") {
      Mossbridge::Feed feed;
      feed.id = ParseId(rule[1]);
      feed.name = platform::ToUtf16(rule[2]);
      feed.online = rule[3] == "1";
      feed.default_feed = rule[4] == "1";
      feed.local_feed = rule[5] == "1";
      feeds.push_back(std::move(feed));
    }
  }
  // The folders joined through ObtainFeed come after the script's own.
  std::vector<std::vector<std::string>> subscriptions = rules;
  for (auto& line : platform::ReadTabSeparatedLines(platform::SystemRoot() + Mossbridge::kJoinedFile)) {
    if (line.size() != 3) continue;
    // A joined line is reshaped into a five-field subscription rule with flags 0, so the loop
    // below treats both kinds alike.
    subscriptions.push_back({"subscription", line[0], line[1], line[2], "0"});
  }
  for (const auto& rule : subscriptions) {
    if (rule.size() != 5 || rule[0] != "subscription") continue;
    const GUID feed_id = ParseId(rule[1]);
    for (auto& feed : feeds) {
      // A subscription goes to the first feed with its id; one that names no known feed is
      // dropped.
      if (!Same(feed.id, feed_id)) continue;
      Mossbridge::Subscription subscription;
      subscription.id = ParseId(rule[2]);
      subscription.local_folder = Backslashed(platform::ToUtf16(rule[3]));
      subscription.flags = static_cast<std::uint32_t>(std::stoul(rule[4]));
      const std::string id = Id(subscription.id);
      // Replays the changes in file order, so the last one for an id holds. Flags 4 become 6 after
      // "paused" and 4 again after "resumed"; the other bits stay as the script gave them.
      for (const auto& line : changed) {
        if (line.size() != 2 || line[0] != id) continue;
        if (line[1] == "paused") {
          subscription.flags |= Mossbridge::kSubscriptionPaused;
        } else {
          subscription.flags &= ~Mossbridge::kSubscriptionPaused;
        }
      }
      feed.subscriptions.push_back(std::move(subscription));
      break;
    }
  }
  return feeds;
}

Common::Error Unknown(Common::LineTag tag) {
  return Failure(tag, Mossbridge::kErrorUnknownFeed, u"The feed or subscription is not known.");
}
Common::Error Network(Common::LineTag tag) {
  return Failure(tag, Mossbridge::kErrorNetwork, u"The sync agent cannot be reached.");
}

// Pause and resume: the subscription's id entered in or taken out of the paused list.
Common::Error SetPaused(const char* call, const Mossbridge::Subscription& subscription, bool paused,
                        Common::LineTag failed, Common::LineTag unknown) {
  const auto rules = ReadScript();
  const std::string id = Id(subscription.id);
  Common::Error error;
  bool known = false;
  // Looks through the merged feeds, so a folder joined by ObtainFeed can be paused too. The lookup
  // ends before the lock below is taken.
  for (const auto& feed : Feeds(rules)) {
    for (const auto& s : feed.subscriptions) known = known || Same(s.id, subscription.id);
  }
  // A scripted failure comes before the check for an unknown id, and neither of them touches the
  // paused list.
  if (FailsFor(rules, call, id)) {
    error = Network(failed);
  } else if (!known) {
    error = Unknown(unknown);
  } else {
    std::lock_guard<std::mutex> hold(g_journal_lock);
    const std::string path = platform::SystemRoot() + Mossbridge::kPausedFile;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // The state is appended, not edited in place. Feeds() works out the current one, so pausing
    // twice merely adds a second line.
    out << id << (paused ? "\tpaused\n" : "\tresumed\n");
  }
  Journal({call, id, Outcome(error)});
  return error;
}

}  // namespace

extern "C" {

// A session for exactly the credentials a "login" rule names; the password
// never appears in what it answers.
Common::Error Login(const std::u16string& user, const std::u16string& password, Mossbridge::Session& session) {
  // Cleared first, so a refused or failed sign-in leaves the caller with 0 and not an earlier
  // session.
  session = 0;
  const auto rules = ReadScript();
  if (Fails(rules, "Login")) {
    return Failure(0x4D6F737300000001, Mossbridge::kErrorNetwork, u"The online storage cannot be reached.");
  }
  for (const auto& rule : rules) {
    // An empty user name is refused even if a rule has an empty one. Both texts must match
    // exactly, including case.
    if (rule.size() == 3 && rule[0] == "login" && !user.empty() && platform::ToUtf16(rule[1]) == user &&
        platform::ToUtf16(rule[2]) == password) {
      // Each success takes a new number, even for the same user: 0x51A7, then 0x51A8.
      g_last_session = g_last_session == 0 ? kFirstSession : g_last_session + 1;
      session = g_last_session;
      return {};
    }
  }
  return Failure(0x4D6F737300000002, Mossbridge::kErrorLoginRefused, u"The user name or password is incorrect.");
}

// The link of the item a "link" rule names, for the session Login gave.
Common::Error GetPublicLink(Mossbridge::Session session, const std::u16string& box, const std::u16string& path,
                            const bool& is_file, std::u16string& link) {
  // Sessions do not end. After two sign-ins 0x51A7 and 0x51A8 are both accepted and 0x51A9 is
  // refused; before the first, every value is.
  if (g_last_session == 0 || session < kFirstSession || session > g_last_session) {
    return Failure(0x4D6F737300000003, Mossbridge::kErrorNotSignedIn, u"The session is not signed in.");
  }
  const auto rules = ReadScript();
  if (Fails(rules, "GetPublicLink")) {
    return Failure(0x4D6F737300000004, Mossbridge::kErrorNetwork, u"The online storage cannot be reached.");
  }
  for (const auto& rule : rules) {
    // Any kind other than "file" counts as a folder. Box and path are compared exactly, with no
    // change of slashes or case, and `link` is written only on a match.
    if (rule.size() == 5 && rule[0] == "link" && platform::ToUtf16(rule[1]) == box &&
        (rule[2] == "file") == is_file && platform::ToUtf16(rule[3]) == path) {
      link = platform::ToUtf16(rule[4]);
      return {};
    }
  }
  return Failure(0x4D6F737300000005, Mossbridge::kErrorItemNotFound, u"The item is not in the synced folder.");
}

// The subscription whose folder starts the path, at a separator.
Common::Error GetSyncRelativePath(const std::u16string& path, Mossbridge::SyncRelativePath& record) {
  // Reset before anything else, because a path in no subscription is a success that answers this
  // empty record.
  record = {};
  const auto rules = ReadScript();
  Common::Error error;
  if (FailsFor(rules, "GetSyncRelativePath", Text(path))) {
    error = Network(0x4D6F737300000006);
  } else {
    // The fail rule above saw the path as the caller wrote it; from here on "C:/Sync/a" and
    // "C:\Sync\a" are the same.
    const std::u16string local = Backslashed(path);
    bool found = false;
    for (const auto& feed : Feeds(rules)) {
      for (const auto& s : feed.subscriptions) {
        const std::u16string folder = WithoutTrailingSeparators(s.local_folder);
        if (folder.empty() || local.size() < folder.size() ||
            !platform::EqualsNoCase(local.substr(0, folder.size()), folder)) {
          continue;
        }
        // The prefix must end at a separator or at the end of the path: "C:\Sync" holds
        // "C:\Sync\a" but not "C:\Sync2\a".
        if (local.size() > folder.size() && local[folder.size()] != u'\\') continue;
        // The first match in feed order is kept, even when a later subscription has a longer,
        // nested folder.
        if (!found) {
          found = true;
          record.feed_id = feed.id;
          record.subscription_id = s.id;
          std::u16string rest = local.substr(folder.size());
          // Drops the separator: with folder "C:\Sync", "C:\Sync\a\b.txt" leaves "\a\b.txt" and
          // then "a\b.txt".
          if (!rest.empty()) rest.erase(0, 1);
          record.relative_path = rest;
        }
      }
    }
  }
  Journal({"GetSyncRelativePath", Text(path), Outcome(error)});
  return error;
}

Common::Error GetFeed(const GUID& feed_id, Mossbridge::Feed& feed) {
  const auto rules = ReadScript();
  Common::Error error;
  if (FailsFor(rules, "GetFeed", Id(feed_id))) {
    error = Network(0x4D6F737300000007);
  } else {
    // Assumes an unknown feed until a match clears the error. Without a match `feed` keeps what
    // the caller had in it.
    error = Unknown(0x4D6F737300000008);
    for (auto& f : Feeds(rules)) {
      if (Same(f.id, feed_id)) {
        feed = std::move(f);
        error = {};
        break;
      }
    }
  }
  Journal({"GetFeed", Id(feed_id), Outcome(error)});
  return error;
}

// One entry a feed, with its first subscription where it has one.
Common::Error GetAllFeeds(std::vector<Mossbridge::FeedListEntry>& list) {
  const auto rules = ReadScript();
  Common::Error error;
  if (FailsFor(rules, "GetAllFeeds", "")) {
    error = Network(0x4D6F737300000009);
  } else {
    // Emptied only past the failure check, so a failed call leaves the caller's list as it was.
    list.clear();
    for (const auto& feed : Feeds(rules)) {
      Mossbridge::FeedListEntry entry;
      entry.feed_id = feed.id;
      entry.name = feed.name;
      entry.online = feed.online;
      entry.default_feed = feed.default_feed;
      entry.local_feed = feed.local_feed;
      // A feed without a subscription is still listed, with a zero subscription id and an empty
      // folder.
      if (!feed.subscriptions.empty()) {
        entry.subscription_id = feed.subscriptions.front().id;
        entry.local_folder = feed.subscriptions.front().local_folder;
      }
      list.push_back(std::move(entry));
    }
  }
  Journal({"GetAllFeeds", Outcome(error)});
  return error;
}

// Only the id of the subscription is used. The caller's record keeps its old flags; the paused
// flag shows when the feeds are read again.
Common::Error PauseFeed(const Mossbridge::Subscription& subscription) {
  return SetPaused("PauseFeed", subscription, true, 0x4D6F73730000000A, 0x4D6F73730000000B);
}

// The "resumed" line also clears a paused flag that the script itself sets.
Common::Error ResumeFeed(const Mossbridge::Subscription& subscription) {
  return SetPaused("ResumeFeed", subscription, false, 0x4D6F73730000000C, 0x4D6F73730000000D);
}

namespace {

bool KnownSubscription(const std::vector<std::vector<std::string>>& rules, const GUID& id) {
  for (const auto& feed : Feeds(rules)) {
    for (const auto& s : feed.subscriptions) {
      if (Same(s.id, id)) return true;
    }
  }
  return false;
}

// A command for a subscription or a feed: journalled, refused for an id
// the script does not know.
Common::Error Command(const char* call, const GUID& id, bool feed, const std::string& extra, Common::LineTag failed,
                      Common::LineTag unknown) {
  const auto rules = ReadScript();
  Common::Error error;
  bool known = false;
  // `feed` says what kind of id this is, so a feed's id given to SyncNow counts as unknown unless
  // a subscription has it too.
  if (feed) {
    for (const auto& f : Feeds(rules)) known = known || Same(f.id, id);
  } else {
    known = KnownSubscription(rules, id);
  }
  if (FailsFor(rules, call, Id(id))) {
    error = Network(failed);
  } else if (!known) {
    // Success changes nothing but the journal: after ForgetFeed or RemoveFeed, later calls still
    // answer with the subscription or feed.
    error = Unknown(unknown);
  }
  std::vector<std::string> fields = {call, Id(id)};
  // An empty extra adds no field, so a SyncNow line has three fields and a ForgetFeed line four,
  // with the flag before the outcome.
  if (!extra.empty()) fields.push_back(extra);
  fields.push_back(Outcome(error));
  Journal(fields);
  return error;
}

}  // namespace

Common::Error SyncNow(const GUID& subscription_id) {
  return Command("SyncNow", subscription_id, false, "", 0x4D6F737300000010, 0x4D6F737300000011);
}

// The flag has no effect on the answer; it is passed on as decimal text for the journal.
Common::Error ForgetFeed(void*, const GUID& subscription_id, std::uint32_t flag) {
  return Command("ForgetFeed", subscription_id, false, std::to_string(flag), 0x4D6F737300000012, 0x4D6F737300000013);
}

Common::Error RemoveFeed(void*, const GUID& feed_id) {
  return Command("RemoveFeed", feed_id, true, "", 0x4D6F737300000014, 0x4D6F737300000015);
}

Common::Error GetFeedItemStatus(const GUID& subscription_id, const std::u16string& relative_path,
                                std::uint32_t& status) {
  const auto rules = ReadScript();
  // Not found is the starting answer, replaced by a scripted failure or cleared by a matching
  // rule. `status` is written only in the latter case.
  Common::Error error = Failure(0x4D6F737300000016, Mossbridge::kErrorItemNotFound,
                                u"The item is not in the synced folder.");
  if (FailsFor(rules, "GetFeedItemStatus", Id(subscription_id))) {
    error = Network(0x4D6F737300000017);
  } else {
    for (const auto& rule : rules) {
      // Status rules stand on their own: the subscription id need not appear in a subscription
      // rule. The relative path must match exactly, including case and slashes.
      if (rule.size() == 4 && rule[0] == "status" && Same(ParseId(rule[1]), subscription_id) &&
          platform::ToUtf16(rule[2]) == relative_path) {
        status = static_cast<std::uint32_t>(std::stoul(rule[3]));
        error = {};
        break;
      }
    }
  }
  Journal({"GetFeedItemStatus", Id(subscription_id), Text(relative_path), Outcome(error)});
  return error;
}

Common::Error IsFolderSubscribed(const std::u16string& path, bool& subscribed) {
  const auto rules = ReadScript();
  Common::Error error;
  // Set before the failure check, so a failed call answers false and journals it so.
  subscribed = false;
  if (FailsFor(rules, "IsFolderSubscribed", Text(path))) {
    error = Network(0x4D6F737300000018);
  } else {
    for (const auto& feed : Feeds(rules)) {
      for (const auto& s : feed.subscriptions) {
        // Only the subscribed folder itself counts, without regard to case; a path below it
        // answers false, unlike in GetSyncRelativePath.
        subscribed = subscribed || platform::EqualsNoCase(s.local_folder, Backslashed(path));
      }
    }
  }
  Journal({"IsFolderSubscribed", Text(path), subscribed ? "true" : "false", Outcome(error)});
  return error;
}

// The request as it came, journalled field by field: a new subscription id
// is written as "new", a zero one as itself. A request for a feed the agent
// knows, with a subscription id and a folder, joins the folder to it.
Common::Error ObtainFeed(void*, const Mossbridge::JoinRequest& request) {
  const auto rules = ReadScript();
  Common::Error error;
  if (FailsFor(rules, "ObtainFeed", Id(request.feed_id))) error = Network(0x4D6F737300000019);
  const auto feeds = Feeds(rules);
  const bool known = std::any_of(feeds.begin(), feeds.end(), [&](const auto& f) { return Same(f.id, request.feed_id); });
  // Otherwise nothing is joined, yet a request with an unknown feed, a zero subscription id or no
  // folder still succeeds and is journalled.
  if (!error && known && !Same(request.subscription_id, GUID{}) && !request.local_folder.empty()) {
    std::lock_guard<std::mutex> hold(g_journal_lock);
    std::ofstream out(platform::SystemRoot() + Mossbridge::kJoinedFile, std::ios::app | std::ios::binary);
    // The order of feed id, subscription id and folder is what Feeds() expects when it reads the
    // file back, so both must change together.
    out << Id(request.feed_id) << "\t" << Id(request.subscription_id) << "\t" << Text(request.local_folder) << "\n";
  }
  // The three switches share one field in the order online, default, local: "101" is an online,
  // local feed that is not the default. The request's password is not written.
  Journal({"ObtainFeed", Same(request.subscription_id, GUID{}) ? Id(request.subscription_id) : "new",
           Id(request.feed_id), Text(request.name), Text(request.description), Text(request.local_folder),
           std::string(request.online ? "1" : "0") + (request.default_feed ? "1" : "0") + (request.local_feed ? "1" : "0"),
           Text(request.computer_name), Outcome(error)});
  return error;
}

Common::Error GetBrowseBoxLink(void*, const std::u16string& box, const std::u16string& path, std::u16string& link) {
  const auto rules = ReadScript();
  Common::Error error = Failure(0x4D6F73730000001A, Mossbridge::kErrorItemNotFound,
                                u"The item is not in the synced folder.");
  // The fail rule is matched against the box, not the path, so it covers every location in that
  // box.
  if (FailsFor(rules, "GetBrowseBoxLink", Text(box))) {
    error = Network(0x4D6F73730000001B);
  } else {
    for (const auto& rule : rules) {
      // The first rule with exactly this box and path wins; without one `link` stays untouched and
      // the not-found error set above is returned.
      if (rule.size() == 4 && rule[0] == "browse" && platform::ToUtf16(rule[1]) == box &&
          platform::ToUtf16(rule[2]) == path) {
        link = platform::ToUtf16(rule[3]);
        error = {};
        break;
      }
    }
  }
  Journal({"GetBrowseBoxLink", Text(box), Text(path), Outcome(error)});
  return error;
}

}  // extern "C"
