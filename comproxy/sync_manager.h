// Corvane's sync manager and the sync information it hands out, as COM
// classes over the sync agent's library: questions about files and folders
// in the synced folders, the sync commands passed on, joining a feed, a
// feed's browse link and the start of a public link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comproxy/corvane_object.h"
#include "comproxy/sync_transfer_layer.h"

namespace Corvane {

// One file's or folder's relation to the synced folders and its flags, fixed
// when the manager made it; only the item status is read later, once, under
// the object's lock.
class CSyncInfo final : public platform::com::ServerObject<CSyncInfo>,
                        public platform::com::DualDispatch<ISyncInfo> {
 public:
  static constexpr bool kAggregatable = false;
  CSyncInfo() : DualDispatch(TheModule(), kIidSyncInfo) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  HRESULT FinalConstruct();

  HRESULT GetRelation(SyncRootRelation* relation) override;
  HRESULT IsPaused() override;
  HRESULT IsInProgress() override;
  HRESULT IsErrorExist() override;
  HRESULT IsOnlineBackup() override;
  HRESULT IsDefaultFeed() override;
  HRESULT IsSharedFeed() override;
  HRESULT IsLocalFeed() override;
  HRESULT IsPasswordProtected() override;
  HRESULT HasDoubleSubscription() override;
  HRESULT HaveOverlays() override;

 private:
  friend class CSyncManager;

  // Fills the status once, unless the item is paused; a failed read of the
  // feed leaves it unknown for the next call (lock held).
  void ComputeStatus();
  HRESULT StatusIs(std::uint32_t value);

  SyncRootRelation relation_ = RELATION_NONE;
  Mossbridge::SyncRelativePath record_;
  Mossbridge::Feed feed_;
  bool paused_ = false;
  bool online_ = false;
  bool default_feed_ = false;
  bool shared_feed_ = false;
  bool local_feed_ = false;
  bool password_protected_ = false;
  bool double_subscription_ = false;
  std::mutex lock_;
  std::uint32_t status_ = 0;
  bool status_known_ = false;
  std::unique_ptr<Harborline::SyncTransferLayer> layer_;
};

// Questions and commands about synced files and folders. The subscription
// folders are read from the registry once, when the object is made.
class CSyncManager final : public platform::com::ServerObject<CSyncManager>,
                           public platform::com::DualDispatch<ISyncManager> {
 public:
  static constexpr bool kAggregatable = true;
  CSyncManager() : DualDispatch(TheModule(), kIidSyncManager) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  HRESULT FinalConstruct();

  HRESULT QuerySyncInfo(BSTR fileName, ISyncInfo** info) override;
  HRESULT IsPaused(BSTR fileName) override;
  HRESULT Pause(BSTR fileName) override;
  HRESULT Resume(BSTR fileName) override;
  HRESULT SyncNow(BSTR fileName) override;
  HRESULT Unsync(BSTR folderName) override;
  HRESULT RemoveSync(BSTR folderName) override;
  HRESULT GetPublicLink(BSTR folderName) override;
  HRESULT GetBrowseBoxLink(BSTR folderName, BSTR* link) override;
  HRESULT GetSyncNamesToJoin(SAFEARRAY** syncNames, SAFEARRAY** syncIds) override;
  HRESULT JoinFeed(BSTR feedId, BSTR folderName) override;

 private:
  void LoadSubscriptionFolders();
  // Whether a subscription folder occurs in the path (without regard to case).
  bool IsUnderSyncFolder(const std::u16string& path) const;
  // Fills the information object; E_FAIL when a question to the agent fails.
  HRESULT Describe(const std::u16string& path, CSyncInfo& info);
  // Ostrel started for an item of an online feed, or the item copied into the
  // default feed's public folder and shared from there (`depth` copies made).
  HRESULT ShareItem(const std::u16string& path, int depth);

  std::vector<std::u16string> folders_;
  std::unique_ptr<Harborline::SyncTransferLayer> layer_;
};

}  // namespace Corvane
