// Corvane.dll as a library: every interface, method, dispatch id, parameter,
// help text and flag of its type library read back through LoadTypeLib, and
// its invalid-parameter handler when the process has one of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comproxy/corvane_client_test_util.h"
#include "comproxy/corvane_interfaces.h"
#include "platform/base/utf.h"
#include "platform/com/oleauto.h"
#include "platform/crt/invalid_parameter.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"

namespace {

using platform::com::ComPtr;
using namespace Corvane;

struct Method {
  DISPID id;
  const char16_t* name;
  // Each parameter as "flags type name".
  std::vector<std::string> params;
};

struct Interface {
  const IID* iid;
  const char16_t* name;
  std::vector<Method> methods;  // in vtable order
};

std::string Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
  BSTR name = nullptr;
  info->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
  std::string text = name == nullptr ? "" : platform::ToUtf8(name);
  SysFreeString(name);
  return text;
}

std::string TypeText(ITypeInfo* info, const TYPEDESC& t) {
  switch (t.vt) {
    case VT_PTR: return TypeText(info, *t.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + TypeText(info, *t.lptdesc) + ")";
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      if (FAILED(info->GetRefTypeInfo(t.hreftype, ref.Put()))) return "?";
      return Name(ref.Get());
    }
    case VT_BSTR: return "BSTR";
    case VT_I4: return "long";
    case VT_UI4: return "ULONG";
    case VT_UI8: return "UI8";
    case VT_HRESULT: return "HRESULT";
    default: return "vt" + std::to_string(t.vt);
  }
}

std::string FlagsText(USHORT flags) {
  std::string text;
  if ((flags & PARAMFLAG_FIN) != 0) text += "in";
  if ((flags & PARAMFLAG_FOUT) != 0) text += text.empty() ? "out" : ",out";
  if ((flags & PARAMFLAG_FRETVAL) != 0) text += ",retval";
  return text;
}

const std::vector<Interface>& Interfaces() {
  static const std::vector<Interface> interfaces = {
      {&kIidVersionsFinder, u"IVersionsFinder",
       {{1, u"FindVersions", {"in BSTR localPath"}},
        {2, u"NextArchive", {}},
        {3, u"NextRevisionForCurrentArchive", {}},
        {4, u"GetCurrentArchiveType", {"out ULONG* pBackupType"}},
        {5, u"GetCurrentArchivePath", {"out BSTR* pArchivePath"}},
        {6, u"GetCurrentRevision", {"out UI8* pRevision"}},
        {7, u"GetCurrentArchiveName", {"out BSTR* pArchivename"}}}},
      {&kIidConsoleInfo, u"IConsoleInfo",
       {{1, u"IsImageBackupExist", {"out long* pExists"}},
        {2, u"GetImageBackupID", {"out BSTR* pBackupID"}},
        {3, u"GetImageBackupName", {"out BSTR* pBackupName"}},
        {4, u"GetImageBackupPath", {"out BSTR* pBackupPath"}},
        {5, u"GetImageBackupSize", {"out UI8* pSize"}},
        {6, u"GetImageBackupVersions", {"out ULONG* pVersions"}},
        {7, u"GetImageBackupLastBackup", {"out UI8* pLastBackup"}},
        {8, u"IsCDPBackupExist", {"out long* pExists"}},
        {9, u"GetCDPBackupName", {"out BSTR* pBackupName"}},
        {10, u"GetCDPBackupPath", {"out BSTR* pBackupPath"}},
        {11, u"GetCDPBackupSize", {"out UI8* pSize"}},
        {12, u"GetCDPBackupVersions", {"out ULONG* pVersions"}},
        {13, u"GetCDPBackupLastBackup", {"out UI8* pLastBackup"}},
        {14, u"IsCDPBackupRunning", {"out long* pRunning"}},
        {15, u"StartCDP", {}},
        {16, u"StopCDP", {}},
        {17, u"StartImageBackup", {}},
        {18, u"StopImageBackup", {}},
        {19, u"IsImageBackupRunning", {"out long* pRunning"}},
        {20, u"GetImageBackupProgress", {"out ULONG* pProgress"}},
        {21, u"GetImageBackupProgressText", {"out BSTR* pOperationText"}},
        {22, u"GetImageBackupProgressSeconds", {"out UI8* pSeconds"}},
        {23, u"FillTasks", {}},
        {25, u"IsFactoryImage", {"out long* pFactoryImageFlag"}}}},
      {&kIidSyncManager, u"ISyncManager",
       {{2, u"QuerySyncInfo", {"in BSTR fileName", "out,retval ISyncInfo** info"}},
        {4, u"IsPaused", {"in BSTR fileName"}},
        {5, u"Pause", {"in BSTR fileName"}},
        {6, u"Resume", {"in BSTR fileName"}},
        {7, u"SyncNow", {"in BSTR fileName"}},
        {8, u"Unsync", {"in BSTR folderName"}},
        {9, u"RemoveSync", {"in BSTR folderName"}},
        {10, u"GetPublicLink", {"in BSTR folderName"}},
        {11, u"GetBrowseBoxLink", {"in BSTR folderName", "out BSTR* link"}},
        {12, u"GetSyncNamesToJoin", {"out SAFEARRAY(BSTR)* syncNames", "out SAFEARRAY(BSTR)* syncIds"}},
        {13, u"JoinFeed", {"in BSTR feedId", "in BSTR folderName"}}}},
      {&kIidSyncInfo, u"ISyncInfo",
       {{1, u"GetRelation", {"out,retval SyncRootRelation* relation"}},
        {2, u"IsPaused", {}},
        {3, u"IsInProgress", {}},
        {4, u"IsErrorExist", {}},
        {5, u"IsOnlineBackup", {}},
        {6, u"IsDefaultFeed", {}},
        {7, u"IsSharedFeed", {}},
        {8, u"IsLocalFeed", {}},
        {9, u"IsPasswordProtected", {}},
        {10, u"HasDoubleSubscription", {}},
        {11, u"HaveOverlays", {}}}},
      {&kIidFeatureManager, u"IFeatureManager", {{1, u"IsFeatureEnabled", {"in BSTR featureId"}}}},
  };
  return interfaces;
}

class CorvaneLibraryTest : public corvane_testing::CorvaneProcessTest {
 protected:
  void TearDown() override {
    _set_invalid_parameter_handler(nullptr);
    CorvaneProcessTest::TearDown();
  }
};

TEST_F(CorvaneLibraryTest, EveryMethodOfTheTypeLibraryIsAsDeclared) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(corvane_.c_str(), lib.Put()), S_OK);
  for (const Interface& i : Interfaces()) {
    SCOPED_TRACE(platform::ToUtf8(i.name));
    ComPtr<ITypeInfo> dispatch;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*i.iid, dispatch.Put()), S_OK);
    EXPECT_EQ(Name(dispatch.Get()), platform::ToUtf8(i.name));
    // The vtable view: IDispatch's seven slots, then the methods in order.
    HREFTYPE view = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &view), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(dispatch->GetRefTypeInfo(view, info.Put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->cFuncs, i.methods.size());
    EXPECT_EQ(attr->cbSizeVft, (7 + i.methods.size()) * sizeof(void*));
    EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION),
              TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
    info->ReleaseTypeAttr(attr);
    for (UINT f = 0; f < i.methods.size(); ++f) {
      const Method& m = i.methods[f];
      SCOPED_TRACE(platform::ToUtf8(m.name));
      FUNCDESC* fd = nullptr;
      ASSERT_EQ(info->GetFuncDesc(f, &fd), S_OK);
      EXPECT_EQ(fd->memid, m.id);
      EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + f) * sizeof(void*)));
      EXPECT_EQ(TypeText(info.Get(), fd->elemdescFunc.tdesc), "HRESULT");
      BSTR names[8] = {};
      UINT count = 0;
      ASSERT_EQ(info->GetNames(m.id, names, 8, &count), S_OK);
      ASSERT_EQ(count, m.params.size() + 1);
      EXPECT_EQ(std::u16string(names[0]), m.name);
      ASSERT_EQ(static_cast<std::size_t>(fd->cParams), m.params.size());
      for (SHORT p = 0; p < fd->cParams; ++p) {
        const ELEMDESC& e = fd->lprgelemdescParam[p];
        EXPECT_EQ(FlagsText(e.paramdesc.wParamFlags) + " " + TypeText(info.Get(), e.tdesc) + " " +
                      platform::ToUtf8(names[p + 1]),
                  m.params[static_cast<std::size_t>(p)]);
      }
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
      info->ReleaseFuncDesc(fd);
      // Help texts: "method" and the name, but for two.
      std::u16string help = u"method " + std::u16string(m.name);
      if (m.id == 1 && i.iid == &kIidSyncInfo) help = u"method Relation";
      if (i.iid == &kIidFeatureManager) {
        help = u"method IsFeatureEnabled. Return value: S_OK - if feature enabled, S_FALSE - if not enabled, "
               u"ERROR - otherwise.";
      }
      BSTR doc = nullptr;
      ASSERT_EQ(dispatch->GetDocumentation(m.id, nullptr, &doc, nullptr, nullptr), S_OK);
      EXPECT_EQ(doc == nullptr ? u"" : std::u16string(doc), help);
      SysFreeString(doc);
    }
  }

  // Each coclass names its interface as default.
  const std::pair<const CLSID*, const char*> coclasses[] = {{&kClsidVersionsFinder, "IVersionsFinder"},
                                                            {&kClsidConsoleInfo, "IConsoleInfo"},
                                                            {&kClsidSyncManager, "ISyncManager"},
                                                            {&kClsidFeatureManager, "IFeatureManager"}};
  for (const auto& [clsid, interface] : coclasses) {
    SCOPED_TRACE(interface);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*clsid, coclass.Put()), S_OK);
    INT flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags & IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> named;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, named.Put()), S_OK);
    EXPECT_EQ(Name(named.Get()), interface);
  }

  // The enumeration's names and values.
  const char* relations[] = {"RELATION_NONE",
                             "RELATION_NOT_SYNCED_FOLDER",
                             "RELATION_NOT_SYNCED_FOLDER_CONTENT",
                             "RELATION_ROOT_SYNCED_FOLDER",
                             "RELATION_ROOT_SYNCED_NOT_JOINED_FOLDER",
                             "RELATION_ROOT_SYNCED_FOLDER_CONTENT",
                             "RELATION_ROOT_SYNCED_FOLDER_CONTENT_UNKNOWN_STATUS"};
  ComPtr<ITypeInfo> relation;
  const GUID kRelation = {0x83C1D4A6, 0x29FE, 0x4B07, {0x9D, 0x5C, 0x0A, 0x7E, 0x6B, 0x3F, 0x1C, 0x82}};
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kRelation, relation.Put()), S_OK);
  EXPECT_EQ(Name(relation.Get()), "SyncRootRelation");
  for (UINT v = 0; v < std::size(relations); ++v) {
    VARDESC* vd = nullptr;
    ASSERT_EQ(relation->GetVarDesc(v, &vd), S_OK);
    EXPECT_EQ(vd->lpvarValue->lVal, static_cast<LONG>(v));
    EXPECT_EQ(Name(relation.Get(), vd->memid), relations[v]);
    relation->ReleaseVarDesc(vd);
  }
}

void ProcessHandler(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}
void LaterHandler(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}

TEST_F(CorvaneLibraryTest, AHandlerThatIsNotCorvanesStays) {
  // The process's own handler is left as it is, loaded or not.
  _set_invalid_parameter_handler(&ProcessHandler);
  HMODULE module = LoadLibraryW(corvane_.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(_get_invalid_parameter_handler(), &ProcessHandler);
  FreeLibrary(module);
  EXPECT_EQ(_get_invalid_parameter_handler(), &ProcessHandler);

  // Corvane's own does nothing; replaced while loaded, the newer one stays.
  _set_invalid_parameter_handler(nullptr);
  module = LoadLibraryW(corvane_.c_str());
  ASSERT_NE(module, nullptr);
  _invalid_parameter_handler installed = _get_invalid_parameter_handler();
  ASSERT_NE(installed, nullptr);
  installed(u"x", u"f", u"file", 1, 0);
  _set_invalid_parameter_handler(&LaterHandler);
  FreeLibrary(module);
  EXPECT_EQ(_get_invalid_parameter_handler(), &LaterHandler);
}

}  // namespace
