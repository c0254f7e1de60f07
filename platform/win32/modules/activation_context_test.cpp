// Tests of activation contexts: where manifests come from, counts, each
// thread's stack, and the isolation-aware load.
#include "platform/win32/modules/activation_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/fault.h"
#include "platform/testing/pe_image.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

// The UTF-8 byte order mark, the XML declaration and a comment all stand before the root element,
// so a reader has to get past them to find `assembly`. The `<` after \xBF is no hex digit and so
// ends the escape.
constexpr char kManifest[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<!-- the module's own -->\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>\r\n";

// Puts a resource number in the place of a name, as MAKEINTRESOURCE does: 3 becomes the pointer
// value 3 with the upper bits zero. It is a number to compare, not an address to read through.
LPCWSTR ResourceNumber(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)); }

class ActivationContextTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WriteHostFile(root() + "/drive_c/App/app.manifest", kManifest);
    WriteHostFile(root() + "/drive_c/App/other.xml", "<?xml version=\"1.0\"?><configuration/>");
    // Type 24 is RT_MANIFEST. The image is given number 3 alone, so asking it for number 2 finds
    // the type but not the name, which is a different error from a missing type.
    WriteHostFile(root() + "/drive_c/App/Manifested.dll", testing::PeWithResource(24, 3, 0x0409, kManifest));
  }

  // Fills in source, resource and module whatever the flags say; the fields not named here stay
  // zero or null.
  static HANDLE Create(DWORD flags, LPCWSTR source, LPCWSTR resource = nullptr, HMODULE module = nullptr) {
    ACTCTXW description{};
    description.cbSize = sizeof description;
    description.dwFlags = flags;
    description.lpSource = source;
    description.lpResourceName = resource;
    description.hModule = module;
    return CreateActCtxW(&description);
  }
};

TEST_F(ActivationContextTest, ManifestsComeFromFilesAndFromTheResourcesOfPeImages) {
  // Both modules must stay loaded until the loop is done, because the table below holds their
  // handles.
  HMODULE image = LoadLibraryW(u"C:\\App\\Manifested.dll");
  ASSERT_NE(image, nullptr) << GetLastError();
  HMODULE ours = LoadLibraryW(HostToWindowsPath(LIBRARY_PROBE_PATH).c_str());
  ASSERT_NE(ours, nullptr);
  const DWORD kResource = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  const DWORD kModule = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR source;
    LPCWSTR resource;
    HMODULE module;
    DWORD error;  // 0: made
  } cases[] = {
      {"a manifest file", 0, u"C:\\App\\app.manifest", nullptr, nullptr, 0},
      {"a file that is no manifest", 0, u"C:\\App\\other.xml", nullptr, nullptr, ERROR_SXS_CANT_GEN_ACTCTX},
      {"a missing file", 0, u"C:\\App\\missing.manifest", nullptr, nullptr, ERROR_FILE_NOT_FOUND},
      {"no source at all", 0, nullptr, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"a PE file's resource 3", kResource, u"C:\\App\\Manifested.dll", ResourceNumber(3), nullptr, 0},
      {"a PE file's resource 2", kResource, u"C:\\App\\Manifested.dll", ResourceNumber(2), nullptr,
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a manifest file read as an image", kResource, u"C:\\App\\app.manifest", ResourceNumber(1), nullptr,
       ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"a loaded PE image's resource 3", kModule, nullptr, ResourceNumber(3), image, 0},
      {"a library of ours", kModule, nullptr, ResourceNumber(3), ours, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"the program", kModule, nullptr, ResourceNumber(3), nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"a process default", ACTCTX_FLAG_SET_PROCESS_DEFAULT, u"C:\\App\\app.manifest", nullptr, nullptr,
       ERROR_CALL_NOT_IMPLEMENTED},
  };
  // The live count is checked after every case, so a failed creation that left a context behind
  // would show up in the case that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE context = Create(c.flags, c.source, c.resource, c.module);
    if (c.error == 0) {
      ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();
      EXPECT_EQ(LiveActivationContextsForTesting(), 1u);
      ReleaseActCtx(context);
    } else {
      EXPECT_EQ(context, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LiveActivationContextsForTesting(), 0u);
  }
  ACTCTXW short_record{};
  // One byte short, with a source that would do otherwise, so the size is the only reason left for
  // the refusal.
  short_record.cbSize = sizeof short_record - 1;
  short_record.lpSource = u"C:\\App\\app.manifest";
  EXPECT_EQ(CreateActCtxW(&short_record), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  FreeLibrary(ours);
  FreeLibrary(image);
}

// Follows one context's count: 1 when made, 2 and back to 1 by the pair below, 2 with the frame, 1
// once the creator lets go, 2 and 1 around GetCurrentActCtx, and 0 when the frame comes off.
TEST_F(ActivationContextTest, AContextLivesWhileACountOrAnActiveFrameHoldsIt) {
  HANDLE context = Create(0, u"C:\\App\\app.manifest");
  ASSERT_NE(context, INVALID_HANDLE_VALUE);
  AddRefActCtx(context);
  ReleaseActCtx(context);
  EXPECT_EQ(LiveActivationContextsForTesting(), 1u);
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(context, &cookie));
  ReleaseActCtx(context);
  EXPECT_EQ(LiveActivationContextsForTesting(), 1u) << "the active frame holds it";
  HANDLE current = nullptr;
  ASSERT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(current, context);
  // Gives back the count GetCurrentActCtx added; without this the context would outlive its frame
  // and the live count below would be 1.
  ReleaseActCtx(current);
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  EXPECT_EQ(LiveActivationContextsForTesting(), 0u);
  ReleaseActCtx(context);  // gone: ignored

  ULONG_PTR unused = 0;
  EXPECT_FALSE(ActivateActCtx(context, &unused)) << "a freed context";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null context is a legal argument by itself, so this failure comes from the null cookie
  // pointer.
  EXPECT_FALSE(ActivateActCtx(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ActivationContextTest, FramesComeOffTheStackInTheOrderTheyWentOn) {
  HANDLE outer = Create(0, u"C:\\App\\app.manifest");
  HANDLE inner = Create(0, u"C:\\App\\app.manifest");
  // Two contexts made from the same manifest are still two handles; the order checks below depend
  // on telling them apart.
  ASSERT_NE(outer, inner);
  ULONG_PTR outer_cookie = 0, none_cookie = 0, inner_cookie = 0;
  ASSERT_TRUE(ActivateActCtx(outer, &outer_cookie));
  ASSERT_TRUE(ActivateActCtx(nullptr, &none_cookie));
  ASSERT_TRUE(ActivateActCtx(inner, &inner_cookie));
  EXPECT_EQ(ActivationStackDepthForTesting(), 3u);

  // The outer frame lies under two others here, so taking it off is early; the next call's cookie
  // is none of the three handed out, which is the other error.
  EXPECT_FALSE(DeactivateActCtx(0, outer_cookie));
  EXPECT_EQ(GetLastError(), ERROR_SXS_EARLY_DEACTIVATION);
  EXPECT_FALSE(DeactivateActCtx(0, inner_cookie + 100));
  EXPECT_EQ(GetLastError(), ERROR_SXS_INVALID_DEACTIVATION);
  EXPECT_TRUE(DeactivateActCtx(0, 0)) << "cookie 0 does nothing";
  EXPECT_EQ(ActivationStackDepthForTesting(), 3u);

  // Another thread has a stack of its own.
  std::thread([&] {
    EXPECT_EQ(ActivationStackDepthForTesting(), 0u);
    // The cookie is good on the main thread at this moment, and fails here because only the
    // calling thread's stack is searched.
    EXPECT_FALSE(DeactivateActCtx(0, inner_cookie));
    EXPECT_EQ(GetLastError(), ERROR_SXS_INVALID_DEACTIVATION);
    // Starts as a value other than null, so that the null expected below must have been written by
    // the call.
    HANDLE current = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(GetCurrentActCtx(&current));
    EXPECT_EQ(current, nullptr);
  }).join();

  // Leaves the frame of no context on top. The current context is then null although the outer one
  // is still active underneath, so the search does not go down the stack.
  EXPECT_TRUE(DeactivateActCtx(0, inner_cookie));
  HANDLE current = nullptr;
  EXPECT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(current, nullptr) << "the frame of no context";
  // Takes two frames off in one call, the null one and the outer one, so none_cookie is never
  // handed back by itself.
  EXPECT_TRUE(DeactivateActCtx(DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION, outer_cookie));
  EXPECT_EQ(ActivationStackDepthForTesting(), 0u);
  ReleaseActCtx(outer);
  ReleaseActCtx(inner);
  EXPECT_EQ(LiveActivationContextsForTesting(), 0u);
}

TEST_F(ActivationContextTest, QueriesAnswerTheActiveContextAndNoLoaderContextForModules) {
  HANDLE context = Create(0, u"C:\\App\\app.manifest");
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(context, &cookie));
  ACTIVATION_CONTEXT_BASIC_INFORMATION info{};
  SIZE_T written = 0;
  // No count is added with NO_ADDREF, so nothing is released for this answer; an added count would
  // leave a live context at the end of the test.
  ASSERT_TRUE(QueryActCtxW(QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX | QUERY_ACTCTX_FLAG_NO_ADDREF, nullptr, nullptr,
                           ActivationContextBasicInformation, &info, sizeof info, &written));
  EXPECT_EQ(info.hActCtx, context);
  EXPECT_EQ(written, sizeof info);
  // The address of a function in the test program, which makes the program the module asked about.
  // The info record still holds the context from the first query, so the null below shows that it
  // was overwritten.
  const void* here = reinterpret_cast<const void*>(&ResourceNumber);
  ASSERT_TRUE(QueryActCtxW(QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS, const_cast<void*>(here), nullptr,
                           ActivationContextBasicInformation, &info, sizeof info, nullptr));
  EXPECT_EQ(info.hActCtx, nullptr);
  EXPECT_FALSE(QueryActCtxW(0, context, nullptr, ActivationContextBasicInformation, &info, sizeof info - 1,
                            &written));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The two flags name different sources for the context, and one query can have only one of them.
  EXPECT_FALSE(QueryActCtxW(QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX | QUERY_ACTCTX_FLAG_ACTCTX_IS_HMODULE, nullptr,
                            nullptr, ActivationContextBasicInformation, &info, sizeof info, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  ReleaseActCtx(context);
  EXPECT_EQ(LiveActivationContextsForTesting(), 0u);
}

TEST_F(ActivationContextTest, TheIsolationAwareLoadLoadsWithOrWithoutTheSystemsContextFunctions) {
  const std::u16string path = HostToWindowsPath(LIBRARY_PROBE_PATH);
  // The second round hides CreateActCtxW from kernel32's exports, to stand for a system without
  // activation contexts. The optional ends with the round and takes the hiding with it.
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    std::optional<ScopedHiddenExport> gone;
    if (hidden) gone.emplace("kernel32", "CreateActCtxW");
    HMODULE module = IsolationAwareLoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(module, "ProbeAdd"), nullptr);
    // Whatever frame the load pushed for itself must be off again when it returns.
    EXPECT_EQ(ActivationStackDepthForTesting(), 0u);
    EXPECT_TRUE(FreeLibrary(module));
    // A failing load has to hand back its own error, even if undoing the activation afterwards
    // touches the last error.
    EXPECT_EQ(IsolationAwareLoadLibraryExW(u"C:\\App\\Missing.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << "the load's own error";
  }
  EXPECT_EQ(LiveActivationContextsForTesting(), 0u) << "our modules have no manifest to make one from";
}

}  // namespace
}  // namespace platform
