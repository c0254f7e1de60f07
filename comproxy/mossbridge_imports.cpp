// The delay-load description of Mossbridge.dll and the feed calls through it.
#include "comproxy/mossbridge_imports.h"

#include "platform/win32/modules/delay_load.h"

namespace Harborline::MossbridgeImports {
namespace {

// The values index both g_slots and kImports, so a new import needs its enumerator and its table
// entry at the same position, ahead of kSlotCount.
enum Slot : DWORD {
  kGetSyncRelativePath,
  kGetFeed,
  kGetAllFeeds,
  kPauseFeed,
  kResumeFeed,
  kSyncNow,
  kForgetFeed,
  kRemoveFeed,
  kGetFeedItemStatus,
  kIsFolderSubscribed,
  kObtainFeed,
  kGetBrowseBoxLink,
  kSlotCount
};

std::atomic<HMODULE> g_module{nullptr};
std::atomic<FARPROC> g_slots[kSlotCount];
// Matched to Slot by position alone: the third entry belongs to kGetAllFeeds, which is 2. Two
// swapped entries would still compile, and calls would then reach a function through the wrong
// signature.
const DelayLoadProc kImports[kSlotCount] = {
    {TRUE, {Mossbridge::kGetSyncRelativePathName}}, {TRUE, {Mossbridge::kGetFeedName}},
    {TRUE, {Mossbridge::kGetAllFeedsName}},         {TRUE, {Mossbridge::kPauseFeedName}},
    {TRUE, {Mossbridge::kResumeFeedName}},          {TRUE, {Mossbridge::kSyncNowName}},
    {TRUE, {Mossbridge::kForgetFeedName}},          {TRUE, {Mossbridge::kRemoveFeedName}},
    {TRUE, {Mossbridge::kGetFeedItemStatusName}},   {TRUE, {Mossbridge::kIsFolderSubscribedName}},
    {TRUE, {Mossbridge::kObtainFeedName}},          {TRUE, {Mossbridge::kGetBrowseBoxLinkName}}};
// With unload support, so that the controller can let the library go.
const DelayLoadDescriptor kMossbridge{"Mossbridge.dll", &g_module, g_slots, kImports, kSlotCount, TRUE};

// Nothing ties F to the slot, so the caller must name the function type that belongs to that
// export. The wrappers below ask for the pointer at each call and keep none, which matters because
// the descriptor allows the library to be unloaded.
template <typename F>
F Bound(Slot slot) {
  return DelayLoadImport<F>(kMossbridge, slot);
}

}  // namespace

Common::Error GetSyncRelativePath(const std::u16string& path, Mossbridge::SyncRelativePath& record) {
  return Bound<Mossbridge::GetSyncRelativePathFunction>(kGetSyncRelativePath)(path, record);
}
Common::Error GetFeed(const GUID& feed_id, Mossbridge::Feed& feed) {
  return Bound<Mossbridge::GetFeedFunction>(kGetFeed)(feed_id, feed);
}
Common::Error GetAllFeeds(std::vector<Mossbridge::FeedListEntry>& feeds) {
  return Bound<Mossbridge::GetAllFeedsFunction>(kGetAllFeeds)(feeds);
}
Common::Error PauseFeed(const Mossbridge::Subscription& subscription) {
  return Bound<Mossbridge::PauseFeedFunction>(kPauseFeed)(subscription);
}
Common::Error ResumeFeed(const Mossbridge::Subscription& subscription) {
  // Pausing and resuming share one function type; only the slot tells them apart.
  return Bound<Mossbridge::PauseFeedFunction>(kResumeFeed)(subscription);
}
Common::Error SyncNow(const GUID& subscription_id) {
  return Bound<Mossbridge::SyncNowFunction>(kSyncNow)(subscription_id);
}
// The export takes a leading pointer that callers here do not get to choose; null is passed for
// it, as in RemoveFeed, ObtainFeed and GetBrowseBoxLink.
Common::Error ForgetFeed(const GUID& subscription_id, std::uint32_t flag) {
  return Bound<Mossbridge::ForgetFeedFunction>(kForgetFeed)(nullptr, subscription_id, flag);
}
// Takes the feed's id, where ForgetFeed and SyncNow take a subscription's. Both are plain GUIDs,
// so the compiler will not notice a mix-up.
Common::Error RemoveFeed(const GUID& feed_id) {
  return Bound<Mossbridge::RemoveFeedFunction>(kRemoveFeed)(nullptr, feed_id);
}
Common::Error GetFeedItemStatus(const GUID& subscription_id, const std::u16string& relative_path,
                                std::uint32_t& status) {
  return Bound<Mossbridge::GetFeedItemStatusFunction>(kGetFeedItemStatus)(subscription_id, relative_path, status);
}
Common::Error IsFolderSubscribed(const std::u16string& path, bool& subscribed) {
  return Bound<Mossbridge::IsFolderSubscribedFunction>(kIsFolderSubscribed)(path, subscribed);
}
Common::Error ObtainFeed(const Mossbridge::JoinRequest& request) {
  return Bound<Mossbridge::ObtainFeedFunction>(kObtainFeed)(nullptr, request);
}
// The link comes back through the last parameter and the library's error is returned unchanged, so
// callers should check the error before using the link.
Common::Error GetBrowseBoxLink(const std::u16string& box, const std::u16string& path, std::u16string& link) {
  return Bound<Mossbridge::GetBrowseBoxLinkFunction>(kGetBrowseBoxLink)(nullptr, box, path, link);
}

}  // namespace Harborline::MossbridgeImports
