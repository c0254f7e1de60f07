// The sync transfer layer and its factory.
#include "comproxy/sync_transfer_layer.h"

#include <algorithm>
#include <cstring>

#include "comproxy/mossbridge_imports.h"
#include "delayload/delay_load_controller.h"
#include "platform/base/utf.h"

namespace Harborline {
namespace {

bool SameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool Lists(const Mossbridge::Feed& feed, const GUID& subscription_id) {
  return std::any_of(feed.subscriptions.begin(), feed.subscriptions.end(),
                     [&](const Mossbridge::Subscription& s) { return SameId(s.id, subscription_id); });
}

}  // namespace

bool SyncTransferLayer::PathLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return platform::CompareWideNoCase(a, b) < 0;
}

Common::Error SyncTransferLayer::GetSyncRelativePath(const std::u16string& path,
                                                     Mossbridge::SyncRelativePath& record) {
  Common::Error error = MossbridgeImports::GetSyncRelativePath(path, record);
  if (error) return error;
  std::lock_guard<std::mutex> hold(lock_);
  paths_.insert_or_assign(path, record);
  // A feed kept from before the folder was joined to it does not list the
  // subscription the agent now names: the feed is read anew when asked for.
  const GUID zero{};
  if (!SameId(record.subscription_id, zero)) {
    std::erase_if(feeds_, [&](const Mossbridge::Feed& feed) {
      return SameId(feed.id, record.feed_id) && !Lists(feed, record.subscription_id);
    });
  }
  return error;
}

// A path not resolved yet gets zero ids without an entry of its own, so
// that its later resolution is the one kept.
Mossbridge::SyncRelativePath SyncTransferLayer::LookupPath(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = paths_.find(path);
  return found != paths_.end() ? found->second : Mossbridge::SyncRelativePath{};
}

Common::Error SyncTransferLayer::GetFeed(const GUID& feed_id, Mossbridge::Feed& feed) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& cached : feeds_) {
      if (SameId(cached.id, feed_id)) {
        feed = cached;
        return {};
      }
    }
  }
  Common::Error error = MossbridgeImports::GetFeed(feed_id, feed);
  if (!error) {
    std::lock_guard<std::mutex> hold(lock_);
    feeds_.push_back(feed);
  }
  return error;
}

Common::Error SyncTransferLayer::GetAllFeeds(std::vector<Mossbridge::FeedListEntry>& list) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!feed_list_.empty()) {
      list = feed_list_;
      return {};
    }
  }
  Common::Error error = MossbridgeImports::GetAllFeeds(list);
  if (!error) {
    std::lock_guard<std::mutex> hold(lock_);
    feed_list_ = list;
  }
  return error;
}

// The feed is read anew, past the cache, and the cache emptied: what the
// agent says after a pause or resume differs from what was kept.
template <typename Call>
Common::Error SyncTransferLayer::EachSubscription(const std::u16string& path, Call call) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    feeds_.clear();
  }
  const Mossbridge::SyncRelativePath record = LookupPath(path);
  Mossbridge::Feed feed;
  if (Common::Error error = MossbridgeImports::GetFeed(record.feed_id, feed)) return error;
  for (const auto& subscription : feed.subscriptions) {
    if (Common::Error error = call(subscription)) return error;
  }
  return {};
}

Common::Error SyncTransferLayer::PauseFeed(const std::u16string& path) {
  return EachSubscription(path, [](const Mossbridge::Subscription& s) { return MossbridgeImports::PauseFeed(s); });
}

Common::Error SyncTransferLayer::ResumeFeed(const std::u16string& path) {
  return EachSubscription(path, [](const Mossbridge::Subscription& s) { return MossbridgeImports::ResumeFeed(s); });
}

Common::Error SyncTransferLayer::SyncNow(const std::u16string& path) {
  return MossbridgeImports::SyncNow(LookupPath(path).subscription_id);
}

Common::Error SyncTransferLayer::ForgetFeed(const std::u16string& path, std::uint32_t flag) {
  return MossbridgeImports::ForgetFeed(LookupPath(path).subscription_id, flag);
}

Common::Error SyncTransferLayer::RemoveFeed(const std::u16string& path) {
  return MossbridgeImports::RemoveFeed(LookupPath(path).feed_id);
}

TransferLayerFactory::TransferLayerFactory() { Windows::GetDelayLoadController()->FindModule(u"Mossbridge.dll"); }

TransferLayerFactory& TransferLayerFactory::Instance() {
  static TransferLayerFactory factory;
  return factory;
}

void TransferLayerFactory::CreateLayer(std::unique_ptr<SyncTransferLayer>& holder) {
  holder = std::make_unique<SyncTransferLayer>();
}

}  // namespace Harborline
