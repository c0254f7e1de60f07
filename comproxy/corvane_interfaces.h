// Corvane's COM interfaces and identifiers, slot for slot as its type
// library (corvane.idl) declares them.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/com/safearray.h"

namespace Corvane {

inline constexpr GUID kAppId = {0xF26B8D04, 0x3A9E, 0x47C1, {0xB5, 0xD8, 0x91, 0xE4, 0x0C, 0x3A, 0x7F, 0x62}};
inline constexpr GUID kLibId = {0x9B4E61D0, 0x2F7A, 0x4C35, {0xA8, 0xE2, 0x7D, 0x13, 0xF0, 0x5B, 0x6C, 0x94}};
inline constexpr CLSID kClsidVersionsFinder = {0x6A1F03B2, 0x95C4, 0x4E7D, {0x8B, 0x21, 0x0F, 0x4C, 0x7D, 0x93, 0xE5, 0xA8}};
inline constexpr CLSID kClsidConsoleInfo = {0xB7E24C90, 0x13AD, 0x4F62, {0x9D, 0x05, 0x6C, 0x8E, 0x1A, 0x47, 0xF3, 0xB2}};
inline constexpr CLSID kClsidSyncManager = {0x4D90A6E3, 0xC72B, 0x41F8, {0xB3, 0x17, 0xE0, 0x5A, 0x2C, 0x96, 0xD8, 0x4F}};
inline constexpr CLSID kClsidFeatureManager = {0xE3C85A17, 0x6B0D, 0x4A29, {0x8F, 0x64, 0xB1, 0x9D, 0x2E, 0x7C, 0x05, 0xA3}};
inline constexpr IID kIidVersionsFinder = {0xA58D3F26, 0x0C71, 0x4E9B, {0xB2, 0x43, 0x6F, 0x9A, 0x1D, 0x2E, 0x8C, 0x05}};
inline constexpr IID kIidConsoleInfo = {0x19F6E7B3, 0xD428, 0x4C5A, {0x9E, 0x07, 0x3B, 0x5C, 0x8A, 0x1F, 0x62, 0xD4}};
inline constexpr IID kIidSyncManager = {0xD40A92C7, 0x7E15, 0x4F83, {0xA6, 0xB9, 0x52, 0xE0, 0xD3, 0xC7, 0x1F, 0x98}};
inline constexpr IID kIidSyncInfo = {0x6E2B05F9, 0xB3C8, 0x4D71, {0x8A, 0x46, 0xC9, 0x1F, 0x7E, 0x0D, 0x25, 0xB3}};
inline constexpr IID kIidFeatureManager = {0x2F7A90E5, 0xC61B, 0x4D38, {0xB0, 0x9E, 0x84, 0xD2, 0xA5, 0xC7, 0xF1, 0x36}};

enum SyncRootRelation : LONG {
  RELATION_NONE = 0,
  RELATION_NOT_SYNCED_FOLDER = 1,
  RELATION_NOT_SYNCED_FOLDER_CONTENT = 2,
  RELATION_ROOT_SYNCED_FOLDER = 3,
  RELATION_ROOT_SYNCED_NOT_JOINED_FOLDER = 4,
  RELATION_ROOT_SYNCED_FOLDER_CONTENT = 5,
  RELATION_ROOT_SYNCED_FOLDER_CONTENT_UNKNOWN_STATUS = 6
};

struct IVersionsFinder : IDispatch {
  virtual HRESULT FindVersions(BSTR localPath) = 0;
  virtual HRESULT NextArchive() = 0;
  virtual HRESULT NextRevisionForCurrentArchive() = 0;
  virtual HRESULT GetCurrentArchiveType(ULONG* pBackupType) = 0;
  virtual HRESULT GetCurrentArchivePath(BSTR* pArchivePath) = 0;
  virtual HRESULT GetCurrentRevision(ULONGLONG* pRevision) = 0;
  virtual HRESULT GetCurrentArchiveName(BSTR* pArchivename) = 0;
};

struct IConsoleInfo : IDispatch {
  virtual HRESULT IsImageBackupExist(LONG* pExists) = 0;
  virtual HRESULT GetImageBackupID(BSTR* pBackupID) = 0;
  virtual HRESULT GetImageBackupName(BSTR* pBackupName) = 0;
  virtual HRESULT GetImageBackupPath(BSTR* pBackupPath) = 0;
  virtual HRESULT GetImageBackupSize(ULONGLONG* pSize) = 0;
  virtual HRESULT GetImageBackupVersions(ULONG* pVersions) = 0;
  virtual HRESULT GetImageBackupLastBackup(ULONGLONG* pLastBackup) = 0;
  virtual HRESULT IsCDPBackupExist(LONG* pExists) = 0;
  virtual HRESULT GetCDPBackupName(BSTR* pBackupName) = 0;
  virtual HRESULT GetCDPBackupPath(BSTR* pBackupPath) = 0;
  virtual HRESULT GetCDPBackupSize(ULONGLONG* pSize) = 0;
  virtual HRESULT GetCDPBackupVersions(ULONG* pVersions) = 0;
  virtual HRESULT GetCDPBackupLastBackup(ULONGLONG* pLastBackup) = 0;
  virtual HRESULT IsCDPBackupRunning(LONG* pRunning) = 0;
  virtual HRESULT StartCDP() = 0;
  virtual HRESULT StopCDP() = 0;
  virtual HRESULT StartImageBackup() = 0;
  virtual HRESULT StopImageBackup() = 0;
  virtual HRESULT IsImageBackupRunning(LONG* pRunning) = 0;
  virtual HRESULT GetImageBackupProgress(ULONG* pProgress) = 0;
  virtual HRESULT GetImageBackupProgressText(BSTR* pOperationText) = 0;
  virtual HRESULT GetImageBackupProgressSeconds(ULONGLONG* pSeconds) = 0;
  virtual HRESULT FillTasks() = 0;
  virtual HRESULT IsFactoryImage(LONG* pFactoryImageFlag) = 0;
};

struct ISyncInfo : IDispatch {
  virtual HRESULT GetRelation(SyncRootRelation* relation) = 0;
  virtual HRESULT IsPaused() = 0;
  virtual HRESULT IsInProgress() = 0;
  virtual HRESULT IsErrorExist() = 0;
  virtual HRESULT IsOnlineBackup() = 0;
  virtual HRESULT IsDefaultFeed() = 0;
  virtual HRESULT IsSharedFeed() = 0;
  virtual HRESULT IsLocalFeed() = 0;
  virtual HRESULT IsPasswordProtected() = 0;
  virtual HRESULT HasDoubleSubscription() = 0;
  virtual HRESULT HaveOverlays() = 0;
};

struct ISyncManager : IDispatch {
  virtual HRESULT QuerySyncInfo(BSTR fileName, ISyncInfo** info) = 0;
  virtual HRESULT IsPaused(BSTR fileName) = 0;
  virtual HRESULT Pause(BSTR fileName) = 0;
  virtual HRESULT Resume(BSTR fileName) = 0;
  virtual HRESULT SyncNow(BSTR fileName) = 0;
  virtual HRESULT Unsync(BSTR folderName) = 0;
  virtual HRESULT RemoveSync(BSTR folderName) = 0;
  virtual HRESULT GetPublicLink(BSTR folderName) = 0;
  virtual HRESULT GetBrowseBoxLink(BSTR folderName, BSTR* link) = 0;
  virtual HRESULT GetSyncNamesToJoin(SAFEARRAY** syncNames, SAFEARRAY** syncIds) = 0;
  virtual HRESULT JoinFeed(BSTR feedId, BSTR folderName) = 0;
};

struct IFeatureManager : IDispatch {
  virtual HRESULT IsFeatureEnabled(BSTR featureId) = 0;
};

}  // namespace Corvane
