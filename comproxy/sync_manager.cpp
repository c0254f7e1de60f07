// Corvane's sync manager and sync information.
#include "comproxy/sync_manager.h"

#include <algorithm>
#include <cstring>

#include "comproxy/mossbridge_imports.h"
#include "comproxy/public_link_launch.h"
#include "foundation/guid_text.h"
#include "foundation/random_bytes.h"
#include "foundation/service_control.h"
#include "foundation/wide_string.h"
#include "fs/winnt_dir.h"
#include "platform/base/utf.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/security/user_name.h"
#include "startup/resource_xml.h"

namespace Corvane {
namespace {

// The sync agent's service, asked about before a question about an item.
constexpr char16_t kSyncService[] = u"mossbridgesrv";
// The flag ForgetFeed is given by Unsync.
constexpr std::uint32_t kForgetLocalFolder = 1;
// A public link of an item outside an online feed shares its copy in the
// default feed's public folder; that copy is shared, never copied again.
constexpr int kShareDepth = 1;

// The length is the BSTR's own, so a null character inside the text survives and CanonicalPath can
// see it. A null BSTR is an empty text, as is usual in COM.
std::u16string TextOf(BSTR text) { return text != nullptr ? std::u16string(text, SysStringLen(text)) : u""; }

std::u16string Backslashed(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

// A drive root loses its separator too: "C:\" becomes "C:". The results serve as prefixes and for
// comparison, not as paths to open.
std::u16string WithoutTrailingSeparators(std::u16string text) {
  while (!text.empty() && text.back() == u'\\') text.pop_back();
  return text;
}

// How much of a full path its root takes: "C:\", or "\\server\share\".
std::size_t RootLength(const std::u16string& full) {
  if (full.size() >= 3 && full[1] == u':' && full[2] == u'\\') return 3;
  if (full.rfind(u"\\\\", 0) != 0) return 0;
  // For "\\server\share\a" the separator after the server is at 8 and the one after the share at
  // 14, so the root takes 15 characters. When nothing follows the share name, the whole text is
  // the root.
  const std::size_t share = full.find(u'\\', 2);
  const std::size_t end = share == std::u16string::npos ? share : full.find(u'\\', share + 1);
  return end == std::u16string::npos ? full.size() : end + 1;
}

// Each name after the root that is there, as its folder spells it; the
// names from the first one that is not there on stay as they are.
std::u16string WithStoredNames(const std::u16string& full) {
  const std::size_t root = RootLength(full);
  std::u16string out = full.substr(0, root);
  bool there = true;
  // Each name is looked up under `out`, which already holds the corrected names before it, so the
  // order from the root downwards matters.
  for (std::size_t at = root; at < full.size();) {
    std::size_t end = full.find(u'\\', at);
    if (end == std::u16string::npos) end = full.size();
    std::u16string name = full.substr(at, end - at);
    // A wildcard would find some other entry.
    there = there && !name.empty() && name.find_first_of(u"*?") == std::u16string::npos;
    // Once a name is not found, `there` stays false for the rest of the loop: the remaining names
    // are copied without further disk access.
    if (there) {
      WIN32_FIND_DATAW entry{};
      // The entry found carries the stored long name, so a different case is corrected and a short
      // name such as "PROGRA~1" becomes "Program Files".
      HANDLE find = FindFirstFileW((out + name).c_str(), &entry);
      there = find != INVALID_HANDLE_VALUE;
      if (there) {
        FindClose(find);
        name = entry.cFileName;
      }
    }
    out += name;
    // The separator is put back between names only; after the last name `at` lies beyond the end
    // and the loop stops.
    if (end < full.size()) out += u'\\';
    at = end + 1;
  }
  return out;
}

// A path as Windows resolves it: full, "." and ".." taken out, '\' between
// the names, each name that is there spelt as the file system spells it, and
// no separator after the last name (a root keeps its own). The relation to
// the synced folders, the agent and the command executor all see this one
// form, so two spellings of one item never part. A text that cannot be made
// full (empty, or a name Windows refuses) is kept, its separators made '\'.
std::u16string CanonicalPath(const std::u16string& path) {
  const std::u16string given = Backslashed(path);
  // Windows would read the text only up to a null character and resolve a different, shorter path,
  // so such a text is returned before any call.
  if (given.empty() || given.find(u'\0') != std::u16string::npos) return given;
  // Called without a buffer, the function returns the size including the terminating null; the
  // second call returns the length without it. A second result that is not smaller than the buffer
  // therefore means the text did not fit, as when the current directory changed in between.
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return given;
  std::u16string full(needed, u'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return given;
  full.resize(length);
  // The root's length bounds the trimming, so "C:\Docs\" becomes "C:\Docs" while "C:\" keeps its
  // separator.
  const std::size_t root = RootLength(full);
  while (full.size() > root && full.back() == u'\\') full.pop_back();
  return WithStoredNames(full);
}

std::u16string Resource(const char* key) {
  const char16_t* text = GetResourceString(key);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

bool SameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
bool IsZero(const GUID& id) { return SameId(id, GUID{}); }

// A call into the sync agent's library: what it throws (a missing library or
// entry point) counts as that call's failure.
template <typename F>
Common::Error Ask(F&& call) {
  // An error that tests true means failure, so `if (Ask(...))` reads as "if the call failed"
  // throughout this code. Running out of memory is not the agent's failure and is passed on to the
  // COM method's own guard.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Common::Error& error) {
    // A thrown error that tests as "no error" would be taken for success by the callers, so it is
    // replaced by a plain failure.
    return error ? error : Common::Error(0x5C7A3E1900000001, static_cast<std::uint32_t>(E_FAIL));
  } catch (...) {
    return Common::Error(0x5C7A3E1900000002, static_cast<std::uint32_t>(E_FAIL));
  }
}

// A path that cannot be read counts as a folder, as the shell's own test does.
bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SyncRootRelation NotSynced(const std::u16string& path) {
  return IsDirectory(path) ? RELATION_NOT_SYNCED_FOLDER : RELATION_NOT_SYNCED_FOLDER_CONTENT;
}

// The pointer leads into `feed` and is good only as long as that object and its list stay
// unchanged. The callers differ on null: Describe takes the flags as 0, the manager's IsPaused
// answers S_FALSE and GetBrowseBoxLink fails.
const Mossbridge::Subscription* FindSubscription(const Mossbridge::Feed& feed, const GUID& id) {
  for (const auto& subscription : feed.subscriptions) {
    if (SameId(subscription.id, id)) return &subscription;
  }
  return nullptr;
}

// The kind of the entry a path names, through the file-system objects;
// 137 when its folder cannot be opened or it is not there.
std::uint32_t EntryKind(const std::u16string& path) {
  std::u16string text = path;
  // One separator at the end is dropped, so that a folder is looked up by its own name in its
  // parent and not as an empty name.
  if (!text.empty() && (text.back() == u'\\' || text.back() == u'/')) text.pop_back();
  std::unique_ptr<winnt_dir> root(create_root_dir());
  if (!root) return entry_kind::kOtherDrive;
  std::size_t cut = std::u16string::npos;
  // Searches backwards for the last separator, which stays with the parent: "C:\Docs\a.txt" is
  // split into "C:\Docs\" and "a.txt".
  for (std::size_t i = text.size(); i > 0; --i) {
    if (root->is_separator(text[i - 1])) {
      cut = i - 1;
      break;
    }
  }
  const std::u16string parent = cut == std::u16string::npos ? u"" : text.substr(0, cut + 1);
  const std::u16string name = cut == std::u16string::npos ? text : text.substr(cut + 1);
  if (name.empty()) return entry_kind::kOtherDrive;
  std::unique_ptr<i_dir> dir(root->open_dir(parent.c_str()));
  if (!dir || dir->error_pending()) return entry_kind::kOtherDrive;
  std::unique_ptr<i_dir::iterator> it(dir->find(name.c_str()));
  if (!it || it->error_pending()) return entry_kind::kOtherDrive;
  return it->kind();
}

std::u16string NameOf(const std::u16string& path) {
  const std::size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// A list of one text, as the shell's file operations take it.
std::u16string OneText(const std::u16string& text) { return text + std::u16string(2, u'\0'); }

// An empty list gives a null array and S_OK, so callers must accept null as "no entries". On
// failure `out` stays null and the caller has nothing to free.
HRESULT NewTextArray(const std::vector<std::u16string>& texts, SAFEARRAY** out) {
  *out = nullptr;
  if (texts.empty()) return S_OK;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
    BSTR text = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
    // The array stores its own copy of the string, so this one is freed on every pass, whether or
    // not it was stored; SysFreeString accepts null.
    HRESULT hr = text != nullptr ? SafeArrayPutElement(array, &i, text) : E_OUTOFMEMORY;
    SysFreeString(text);
    if (FAILED(hr)) {
      // Destroying the array also frees the strings already put into it.
      SafeArrayDestroy(array);
      return hr;
    }
  }
  *out = array;
  return S_OK;
}

}  // namespace

// CSyncInfo.

HRESULT CSyncInfo::QueryOwn(REFIID iid, void** object) { return AnswerOwn<ISyncInfo>(this, iid, kIidSyncInfo, object); }

HRESULT CSyncInfo::FinalConstruct() {
  return Guarded([&] {
    Harborline::TransferLayerFactory::Instance().CreateLayer(layer_);
    return S_OK;
  });
}

HRESULT CSyncInfo::GetRelation(SyncRootRelation* relation) {
  if (relation == nullptr) return E_INVALIDARG;
  *relation = relation_;
  return S_OK;
}

// S_OK means yes and S_FALSE means no. Both are success codes, so a caller must compare with S_OK
// and not use SUCCEEDED. The flags are set by Describe before the object is handed out, which is
// why these methods read them without the lock.
HRESULT CSyncInfo::IsPaused() { return paused_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::IsOnlineBackup() { return online_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::IsDefaultFeed() { return default_feed_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::IsSharedFeed() { return shared_feed_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::IsLocalFeed() { return local_feed_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::IsPasswordProtected() { return password_protected_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::HasDoubleSubscription() { return double_subscription_ ? S_OK : S_FALSE; }
HRESULT CSyncInfo::HaveOverlays() { return feed_.online ? S_OK : S_FALSE; }
HRESULT CSyncInfo::IsInProgress() { return StatusIs(Mossbridge::kItemInProgress); }
HRESULT CSyncInfo::IsErrorExist() { return StatusIs(Mossbridge::kItemError); }

// The first question about the status fetches it and later ones reuse it; the lock keeps two
// threads from fetching at once. While the status is unknown, both "in progress" and "error" are
// answered with S_FALSE.
HRESULT CSyncInfo::StatusIs(std::uint32_t value) {
  return Guarded([&] {
    std::lock_guard<std::mutex> hold(lock_);
    ComputeStatus();
    return status_known_ && status_ == value ? S_OK : S_FALSE;
  });
}

void CSyncInfo::ComputeStatus() {
  // A paused item never gets a status here, so it reports neither progress nor error.
  if (status_known_ || paused_) return;
  Mossbridge::Feed feed;
  // The feed is read afresh, so a root's status covers the subscriptions the feed has now and not
  // those from when the object was made.
  if (Ask([&] { return layer_->GetFeed(record_.feed_id, feed); })) return;
  if (!record_.relative_path.empty()) {
    std::uint32_t status = 0;
    // An item below the root is asked about in its own subscription only. When that fails the
    // status stays unknown, and the next question tries again.
    if (!Ask([&] { return Harborline::MossbridgeImports::GetFeedItemStatus(record_.subscription_id,
                                                                            record_.relative_path, status); })) {
      status_ = status;
      status_known_ = true;
    }
    return;
  }
  // A subscription root: an error anywhere wins, then work in progress.
  std::vector<std::uint32_t> answers;
  // The empty path stands for the root of each subscription. A subscription that cannot be asked
  // is left out and does not count as an error.
  for (const auto& subscription : feed.subscriptions) {
    std::uint32_t status = 0;
    if (!Ask([&] { return Harborline::MossbridgeImports::GetFeedItemStatus(subscription.id, u"", status); })) {
      answers.push_back(status);
    }
  }
  // With one subscription in progress and another in error, the result is error. If neither value
  // occurs, the last answer stands. If no subscription answered at all, 0 is stored as a known
  // status and is not asked for again.
  std::uint32_t reduced = 0;
  if (std::find(answers.begin(), answers.end(), Mossbridge::kItemError) != answers.end()) {
    reduced = Mossbridge::kItemError;
  } else if (std::find(answers.begin(), answers.end(), Mossbridge::kItemInProgress) != answers.end()) {
    reduced = Mossbridge::kItemInProgress;
  } else if (!answers.empty()) {
    reduced = answers.back();
  }
  status_ = reduced;
  status_known_ = true;
}

// CSyncManager.

HRESULT CSyncManager::QueryOwn(REFIID iid, void** object) {
  return AnswerOwn<ISyncManager>(this, iid, kIidSyncManager, object);
}

HRESULT CSyncManager::FinalConstruct() {
  return Guarded([&] {
    LoadSubscriptionFolders();
    Harborline::TransferLayerFactory::Instance().CreateLayer(layer_);
    return S_OK;
  });
}

void CSyncManager::LoadSubscriptionFolders() {
  const std::u16string key_path = Resource("registry_feeds");
  // An empty path would open HKEY_LOCAL_MACHINE itself, and its subkeys would be read as feeds.
  if (key_path.empty()) return;
  const std::u16string field = Resource("feed_folder_uri_field");
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The size is both input and output of the enumeration, so it is set again on each pass. Key
    // names have at most 255 characters, which fit here with their null.
    DWORD name_size = 256;
    // The end of the list and any other failure both end the loop; folders found so far are kept.
    if (RegEnumKeyExW(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY subkey = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &subkey) != ERROR_SUCCESS) continue;
    DWORD type = 0;
    DWORD size = 0;
    std::u16string folder;
    if (RegQueryValueExW(subkey, field.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
      // One character more than the value needs, all zero, because registry text may be stored
      // without its terminating null. An odd size fits too: 7 bytes give 4 characters, which is 8
      // bytes.
      std::vector<WCHAR> data(size / sizeof(WCHAR) + 1, 0);
      DWORD got = size;
      // If the value grew since its size was read, this call fails, the folder stays empty and the
      // subkey is skipped.
      if (RegQueryValueExW(subkey, field.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) ==
          ERROR_SUCCESS) {
        folder.assign(data.data());
      }
    }
    RegCloseKey(subkey);
    // A folder is the same with or without a separator after its name.
    folder = WithoutTrailingSeparators(Backslashed(folder));
    // An empty folder must not get into the list: an empty text is found in every path, so
    // IsUnderSyncFolder would answer true for everything.
    if (!folder.empty()) folders_.push_back(folder);
  }
  RegCloseKey(key);
}

bool CSyncManager::IsUnderSyncFolder(const std::u16string& path) const {
  // Both sides are brought to upper case and to '\', the form the folders were stored in. A match
  // is only a first sieve that spares the agent questions about other paths; Describe still asks
  // the agent about an item that passes.
  const std::u16string text = platform::UpcaseWide(Backslashed(path));
  for (const auto& folder : folders_) {
    if (text.find(platform::UpcaseWide(folder)) != std::u16string::npos) return true;
  }
  return false;
}

HRESULT CSyncManager::QuerySyncInfo(BSTR fileName, ISyncInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  return Guarded([&] {
    // The smart pointer owns the new object, so each early return below releases it.
    platform::com::ComPtr<ISyncInfo> made;
    if (FAILED(platform::com::CreateServerObject<CSyncInfo>(TheModule(), nullptr, kIidSyncInfo, made.PutVoid())) ||
        !made) {
      return E_FAIL;
    }
    // Starts as true, so the agent counts as stopped unless the service query clearly says
    // otherwise. A stopped agent fails the question before the path is looked at.
    bool stopped = true;
    if (Common::IsServiceStopped(kSyncService, stopped, nullptr) != 0 || stopped) return E_FAIL;
    // The cast holds because the object was created as a CSyncInfo just above; Describe needs the
    // class itself to fill its private fields.
    HRESULT hr = Describe(CanonicalPath(TextOf(fileName)), *static_cast<CSyncInfo*>(made.Get()));
    // A failed question leaves no half-described object with the caller.
    if (hr == S_OK) *info = made.Detach();
    return hr;
  });
}

HRESULT CSyncManager::Describe(const std::u16string& path, CSyncInfo& info) {
  // Outside the synced folders the answer comes from the file system alone, without a call to the
  // agent.
  if (!IsUnderSyncFolder(path)) {
    info.relation_ = NotSynced(path);
    return S_OK;
  }
  Mossbridge::SyncRelativePath record;
  // Failure here is still an answer, "no relation", with S_OK. Failures of the later questions
  // return E_FAIL instead, and the caller then gets no object.
  if (Ask([&] { return layer_->GetSyncRelativePath(path, record); })) {
    info.relation_ = RELATION_NONE;
    return S_OK;
  }
  // The call succeeded but named no feed or no subscription, so the agent is asked whether the
  // folder is subscribed at all. If it is, the relation is left as none, since calling it "not
  // synced" would be wrong.
  if (IsZero(record.feed_id) || IsZero(record.subscription_id)) {
    bool subscribed = false;
    if (Ask([&] { return Harborline::MossbridgeImports::IsFolderSubscribed(path, subscribed); })) return E_FAIL;
    info.relation_ = subscribed ? RELATION_NONE : NotSynced(path);
    return S_OK;
  }
  // Kept for ComputeStatus, which later asks about the item by these ids and this relative path.
  info.record_ = record;
  // An empty relative path means the item is the subscription's own folder; anything else lies
  // inside it.
  info.relation_ = record.relative_path.empty() ? RELATION_ROOT_SYNCED_FOLDER : RELATION_ROOT_SYNCED_FOLDER_CONTENT;
  Mossbridge::Feed feed;
  if (Ask([&] { return layer_->GetFeed(record.feed_id, feed); })) return E_FAIL;
  const Mossbridge::Subscription* subscription = FindSubscription(feed, record.subscription_id);
  // A subscription the feed does not list leaves the flags at 0, so the item counts as neither
  // paused nor password-protected.
  const std::uint32_t flags = subscription != nullptr ? subscription->flags : 0;
  // Paused means the flag is set, as IsPaused of the manager reads it.
  info.paused_ = (flags & Mossbridge::kSubscriptionPaused) != 0;
  info.online_ = feed.online;
  info.default_feed_ = feed.default_feed;
  info.local_feed_ = feed.local_feed;
  info.shared_feed_ = !feed.local_feed;
  info.password_protected_ = (flags & Mossbridge::kSubscriptionPasswordProtected) != 0;
  info.double_subscription_ = feed.subscriptions.size() > 1;
  // Moved last, because `subscription` points into this feed and the lines above still read from
  // it.
  info.feed_ = std::move(feed);
  return S_OK;
}

HRESULT CSyncManager::IsPaused(BSTR fileName) {
  return Guarded([&] {
    const std::u16string path = CanonicalPath(TextOf(fileName));
    Mossbridge::SyncRelativePath record;
    // A failed question also answers S_FALSE, so the caller cannot tell "not paused" from "could
    // not be asked".
    if (Ask([&] { return layer_->GetSyncRelativePath(path, record); })) return S_FALSE;
    Mossbridge::Feed feed;
    if (Ask([&] { return layer_->GetFeed(record.feed_id, feed); })) return S_FALSE;
    const Mossbridge::Subscription* subscription = FindSubscription(feed, record.subscription_id);
    return subscription != nullptr && (subscription->flags & Mossbridge::kSubscriptionPaused) != 0 ? S_OK : S_FALSE;
  });
}

HRESULT CSyncManager::Pause(BSTR fileName) {
  // Ask is true on failure, hence the reversed order of the results. As S_FALSE is a success code,
  // a caller learns of a refused command only by comparing with S_OK; Resume, SyncNow, Unsync and
  // RemoveSync answer the same way.
  return Guarded([&] { return Ask([&] { return layer_->PauseFeed(CanonicalPath(TextOf(fileName))); }) ? S_FALSE : S_OK; });
}

HRESULT CSyncManager::Resume(BSTR fileName) {
  return Guarded([&] { return Ask([&] { return layer_->ResumeFeed(CanonicalPath(TextOf(fileName))); }) ? S_FALSE : S_OK; });
}

HRESULT CSyncManager::SyncNow(BSTR fileName) {
  return Guarded([&] { return Ask([&] { return layer_->SyncNow(CanonicalPath(TextOf(fileName))); }) ? S_FALSE : S_OK; });
}

HRESULT CSyncManager::Unsync(BSTR folderName) {
  return Guarded([&] {
    return Ask([&] { return layer_->ForgetFeed(CanonicalPath(TextOf(folderName)), kForgetLocalFolder); }) ? S_FALSE : S_OK;
  });
}

HRESULT CSyncManager::RemoveSync(BSTR folderName) {
  return Guarded([&] { return Ask([&] { return layer_->RemoveFeed(CanonicalPath(TextOf(folderName))); }) ? S_FALSE : S_OK; });
}

HRESULT CSyncManager::GetPublicLink(BSTR folderName) {
  return Guarded([&] { return ShareItem(CanonicalPath(TextOf(folderName)), 0); });
}

HRESULT CSyncManager::ShareItem(const std::u16string& path, int depth) {
  // An item that is not there, or whose folder cannot be opened, fails before the agent is asked
  // or anything is copied.
  if (EntryKind(path) == entry_kind::kOtherDrive) return E_FAIL;
  Mossbridge::SyncRelativePath record;
  Mossbridge::Feed feed;
  // The order matters: the feed is looked up by the id the first call fills in. If either call
  // fails, or the feed is not online, control goes on to the copy below.
  if (!Ask([&] { return layer_->GetSyncRelativePath(path, record); }) &&
      !Ask([&] { return layer_->GetFeed(record.feed_id, feed); }) && feed.online) {
    // Only a request that reached the shell counts as asked for.
    return Harborline::LaunchPublicLinkCommand(Harborline::FeedBoxName(feed.id),
                                               Harborline::SyncPathKey(record.relative_path), IsDirectory(path))
               ? S_OK
               : E_FAIL;
  }
  // GetPublicLink starts at depth 0, which allows one copy; the call for that copy comes in at
  // depth 1 and stops here. Without this limit, a default feed that is not online would make the
  // method call itself again after copying.
  if (depth >= kShareDepth) return E_FAIL;
  std::vector<Mossbridge::FeedListEntry> feeds;
  if (Ask([&] { return layer_->GetAllFeeds(feeds); })) return E_FAIL;
  const auto default_feed =
      std::find_if(feeds.begin(), feeds.end(), [](const Mossbridge::FeedListEntry& e) { return e.default_feed; });
  if (default_feed == feeds.end() || default_feed->local_folder.empty()) return E_FAIL;
  // The separator is removed and then supplied by the constant, so both "D:\Sync" and "D:\Sync\"
  // give "D:\Sync\Public\".
  const std::u16string public_folder =
      WithoutTrailingSeparators(CanonicalPath(default_feed->local_folder)) + Harborline::kPublicFolder;
  // The public folder cannot be copied into itself. Its separator is taken off for the comparison
  // because a canonical path has none at its end.
  if (platform::EqualsNoCase(path, WithoutTrailingSeparators(public_folder))) return E_FAIL;
  const std::u16string copy = public_folder + NameOf(path);
  // A copy of that name already there is the user's; it is not replaced.
  if (GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) return E_FAIL;
  // The result is not looked at because the folder usually exists already. It is made before the
  // copy so that the target is a folder to copy into.
  CreateDirectoryW(public_folder.c_str(), nullptr);
  // The operation holds only pointers to these two texts, so they must live until SHFileOperationW
  // returns.
  const std::u16string from = OneText(path);
  const std::u16string to = OneText(public_folder);
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_COPY;
  operation.pFrom = from.c_str();
  operation.pTo = to.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR;
  // A cancelled copy can come back with a zero result and only the aborted flag set, so both are
  // checked before anything is shared.
  if (SHFileOperationW(&operation) != 0 || operation.fAnyOperationsAborted) return E_FAIL;
  // The path is made canonical now that the copy exists, so its names get the spelling stored on
  // disk before the agent is asked about it.
  return ShareItem(CanonicalPath(copy), depth + 1);
}

HRESULT CSyncManager::GetBrowseBoxLink(BSTR folderName, BSTR* link) {
  if (link == nullptr) return E_POINTER;
  *link = nullptr;
  return Guarded([&] {
    const std::u16string path = CanonicalPath(TextOf(folderName));
    Mossbridge::SyncRelativePath record;
    if (Ask([&] { return layer_->GetSyncRelativePath(path, record); })) return E_FAIL;
    Mossbridge::Feed feed;
    if (Ask([&] { return layer_->GetFeed(record.feed_id, feed); })) return E_FAIL;
    const Mossbridge::Subscription* subscription = FindSubscription(feed, record.subscription_id);
    if (subscription == nullptr) return E_FAIL;
    // The agent may list its folder with a separator after the name.
    const std::size_t root = WithoutTrailingSeparators(Backslashed(subscription->local_folder)).size();
    // Cutting beyond the end of the path would throw. A path exactly as long as the root is
    // allowed: it leaves an empty rest, and the key is "SYNC:\".
    if (path.size() < root) return E_FAIL;
    const std::u16string box = Harborline::FeedBoxName(feed.id);
    const std::u16string key = Harborline::SyncPathKey(path.substr(root));
    std::u16string text;
    if (Ask([&] { return Harborline::MossbridgeImports::GetBrowseBoxLink(box, key, text); })) return E_FAIL;
    return NewText(text, link);
  });
}

HRESULT CSyncManager::GetSyncNamesToJoin(SAFEARRAY** syncNames, SAFEARRAY** syncIds) {
  if (syncNames == nullptr || syncIds == nullptr) return E_POINTER;
  *syncNames = nullptr;
  *syncIds = nullptr;
  return Guarded([&] {
    std::vector<Mossbridge::FeedListEntry> feeds;
    if (Ask([&] { return layer_->GetAllFeeds(feeds); })) return E_FAIL;
    std::vector<std::u16string> names;
    std::vector<std::u16string> ids;
    for (const auto& entry : feeds) {
      Mossbridge::Feed feed;
      // A feed that cannot be read is left out without failing the whole list, and so is one that
      // already has two or more subscriptions. Names and ids are added together, so the same index
      // in both arrays means the same feed.
      if (Ask([&] { return layer_->GetFeed(entry.feed_id, feed); }) || feed.subscriptions.size() >= 2) continue;
      names.push_back(entry.name);
      ids.push_back(platform::ToUtf16(Common::GuidToString(entry.feed_id)));
    }
    SAFEARRAY* name_array = nullptr;
    SAFEARRAY* id_array = nullptr;
    HRESULT hr = NewTextArray(names, &name_array);
    // Both arrays are finished before either is handed out, so the caller gets the pair or
    // nothing. With no feed to offer, both stay null and the result is S_OK.
    if (SUCCEEDED(hr)) hr = NewTextArray(ids, &id_array);
    if (FAILED(hr)) {
      if (name_array != nullptr) SafeArrayDestroy(name_array);
      return hr;
    }
    *syncNames = name_array;
    *syncIds = id_array;
    return S_OK;
  });
}

HRESULT CSyncManager::JoinFeed(BSTR feedId, BSTR folderName) {
  if (feedId == nullptr) return E_INVALIDARG;
  return Guarded([&] {
    GUID id{};
    const std::u16string id_text = TextOf(feedId);
    // The agent's ids are ASCII: a character that only narrows to a digit
    // or a dash names no feed.
    const bool ascii = std::all_of(id_text.begin(), id_text.end(), [](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'-';
    });
    // The characters were tested in their wide form because narrowing drops the high byte: U+0130
    // would turn into '0' and pass as a digit.
    const std::string text = Common::NarrowLowBytes(id_text);
    if (!ascii || text.size() != Common::kGuidTextSize - 1 || !Common::GuidFromText(&id, text.c_str())) {
      return E_INVALIDARG;
    }
    // No folder, nothing to join.
    if (SysStringLen(folderName) == 0) return E_INVALIDARG;
    std::vector<Mossbridge::FeedListEntry> feeds;
    if (Ask([&] { return layer_->GetAllFeeds(feeds); })) return E_FAIL;
    const auto entry = std::find_if(feeds.begin(), feeds.end(),
                                    [&](const Mossbridge::FeedListEntry& e) { return SameId(e.feed_id, id); });
    // A feed the agent does not list is not joined with an empty request.
    if (entry == feeds.end()) return E_INVALIDARG;
    Mossbridge::JoinRequest request;
    // Each join gets a new subscription id, while the feed id is the one the caller named; without
    // a new id no request is sent.
    if (!Common::GenerateGuid(&request.subscription_id, 0)) return E_FAIL;
    request.feed_id = id;
    // The name, description and flags come from the agent's own list, so the caller supplies only
    // the feed id and the folder.
    request.name = entry->name;
    request.description = entry->description;
    request.online = entry->online;
    request.default_feed = entry->default_feed;
    request.local_feed = entry->local_feed;
    request.local_folder = CanonicalPath(TextOf(folderName));
    WCHAR computer[64] = {};
    DWORD size = 64;
    // On success `size` holds the length without the null. If the name cannot be read, the request
    // goes out without it, and the join is not given up.
    if (GetComputerNameW(computer, &size)) request.computer_name.assign(computer, size);
    // Unlike the pause and sync commands, a refused join is a real failure code, which SUCCEEDED
    // does detect.
    return Ask([&] { return Harborline::MossbridgeImports::ObtainFeed(request); }) ? E_FAIL : S_OK;
  });
}

}  // namespace Corvane
