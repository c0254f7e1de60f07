// The sync manager's wrapper of Mossbridge's feed calls: relative paths,
// feeds and the feed list kept per layer, and the commands that take a
// local path (pause, resume, sync now, forget, remove).
//
//   std::unique_ptr<Harborline::SyncTransferLayer> layer;
//   Harborline::TransferLayerFactory::Instance().CreateLayer(layer);
//   Mossbridge::SyncRelativePath record;
//   if (!layer->GetSyncRelativePath(path, record)) ... record.feed_id ...
//
// Each operation returns the error of the Mossbridge call that decided it
// (empty on success); a missing library or entry point is thrown, from the
// first call that needs it. The caches follow the agent: each answer for a
// path replaces the one kept (also "in no subscription"), so the commands on
// a path reach the feed and subscription the agent named last; a kept feed
// that does not list the subscription a path's answer names is read anew,
// and a pause or resume empties the feed cache. One lock guards them and is
// never held across a call into Mossbridge, so two threads may use one
// layer. Callers give paths in one form (full and canonical), so that two
// spellings of one item are one entry.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "product_stand_ins/mossbridge/mossbridge.h"

namespace Harborline {

class SyncTransferLayer {
 public:
  SyncTransferLayer() = default;
  virtual ~SyncTransferLayer() = default;
  SyncTransferLayer(const SyncTransferLayer&) = delete;
  SyncTransferLayer& operator=(const SyncTransferLayer&) = delete;

  // Mossbridge's answer; a success is kept under the path's text, in place
  // of what was kept for it.
  Common::Error GetSyncRelativePath(const std::u16string& path, Mossbridge::SyncRelativePath& record);
  // The entry for the path's text; zero ids and an empty relative path when
  // there is none (no entry is made for it).
  Mossbridge::SyncRelativePath LookupPath(const std::u16string& path);
  // The first cached feed of the id, or Mossbridge's answer, then cached.
  Common::Error GetFeed(const GUID& feed_id, Mossbridge::Feed& feed);
  // The cached list, or Mossbridge's answer, cached unless it is empty.
  Common::Error GetAllFeeds(std::vector<Mossbridge::FeedListEntry>& list);
  // Every subscription of the path's feed, in order; the first failure ends it.
  Common::Error PauseFeed(const std::u16string& path);
  Common::Error ResumeFeed(const std::u16string& path);
  Common::Error SyncNow(const std::u16string& path);
  Common::Error ForgetFeed(const std::u16string& path, std::uint32_t flag);
  Common::Error RemoveFeed(const std::u16string& path);

 private:
  template <typename Call>
  Common::Error EachSubscription(const std::u16string& path, Call call);

  // Paths compare as Windows compares them, without regard to case; '/' and
  // '\' stay different texts.
  struct PathLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };

  std::mutex lock_;
  std::map<std::u16string, Mossbridge::SyncRelativePath, PathLess> paths_;
  std::vector<Mossbridge::Feed> feeds_;
  std::vector<Mossbridge::FeedListEntry> feed_list_;
};

// Makes the layers; one for the process, made on its first use.
class TransferLayerFactory {
 public:
  virtual ~TransferLayerFactory() = default;
  static TransferLayerFactory& Instance();
  // A new empty layer into the holder, which lets its previous one go.
  void CreateLayer(std::unique_ptr<SyncTransferLayer>& holder);

 private:
  TransferLayerFactory();
};

}  // namespace Harborline
