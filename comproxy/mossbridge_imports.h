// The sync agent's library, Mossbridge.dll, as Corvane binds it: the feed
// calls of the sync manager and its transfer layer.
//
// Corvane does not link against the library: each entry point is bound by
// delay loading on its first call, from the path the delay-load controller
// registered for "Mossbridge.dll", and a missing library or entry point
// arrives as the controller's thrown `Common::Error`. Every call below may
// therefore throw; the COM methods catch it at their boundary. Corvane
// never signs in nor asks for public links: the command executor does.
//
//   Mossbridge::SyncRelativePath record;
//   Common::Error error = Harborline::MossbridgeImports::GetSyncRelativePath(path, record);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "product_stand_ins/mossbridge/mossbridge.h"

namespace Harborline::MossbridgeImports {

Common::Error GetSyncRelativePath(const std::u16string& path, Mossbridge::SyncRelativePath& record);
Common::Error GetFeed(const GUID& feed_id, Mossbridge::Feed& feed);
Common::Error GetAllFeeds(std::vector<Mossbridge::FeedListEntry>& feeds);
Common::Error PauseFeed(const Mossbridge::Subscription& subscription);
Common::Error ResumeFeed(const Mossbridge::Subscription& subscription);
Common::Error SyncNow(const GUID& subscription_id);
Common::Error ForgetFeed(const GUID& subscription_id, std::uint32_t flag);
Common::Error RemoveFeed(const GUID& feed_id);
Common::Error GetFeedItemStatus(const GUID& subscription_id, const std::u16string& relative_path,
                                std::uint32_t& status);
Common::Error IsFolderSubscribed(const std::u16string& path, bool& subscribed);
Common::Error ObtainFeed(const Mossbridge::JoinRequest& request);
Common::Error GetBrowseBoxLink(const std::u16string& box, const std::u16string& path, std::u16string& link);

}  // namespace Harborline::MossbridgeImports
