// The dialog's pictures: the program's own resources through the layer, each
// accessor's image and its size, the failures of loading, and the registry's
// release at exit.
#include "installer/ui/toolkit/stored_image_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/window.h"

namespace NorvaleInstaller::testing {
namespace {

// Checks the stored pictures against the resources embedded in the test program itself, from the
// plain Win32 lookup up to the accessors. The registry and the accessors' statics belong to the
// process, so a picture loaded by one test stays loaded for later ones in the same run. For that
// reason the count is checked as a lower bound and the release is tried in a separate process.
// Failures come from unsuitable ids, or from a ScopedFault that makes one named call fail while it
// is in scope.
class StoredImageTest : public platform::testing::PlatformTest {};

TEST_F(StoredImageTest, TheProgramsOwnModuleCarriesItsResources) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  HRSRC by_handle = FindResourceW(program, MAKEINTRESOURCEW(1909), kPngImageType);
  ASSERT_NE(by_handle, nullptr);
  // A null module is the program too; the type is matched in any case.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1909), u"png_image"), by_handle);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(program, by_handle)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_GT(SizeofResource(program, by_handle), 100u);
  // A PNG file starts with a non-text byte followed by the letters PNG, so the comparison skips
  // one byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG");

  // The two lookups differ in what is missing: here the type exists without id 1908, below id 1909
  // is asked for under a type the program lacks. Each has its own error code.
  EXPECT_EQ(FindResourceW(program, MAKEINTRESOURCEW(1908), kPngImageType), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(program, MAKEINTRESOURCEW(1909), u"JPEG_IMAGE"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

  // Its icon, and its file.
  EXPECT_NE(LoadIconW(program, MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_EQ(LoadIconW(program, MAKEINTRESOURCEW(2)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_NE(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR), nullptr);
  // A null module and the program's own handle have to name the same file.
  WCHAR by_null[512], by_program[512];
  ASSERT_GT(GetModuleFileNameW(nullptr, by_null, 512), 0u);
  ASSERT_GT(GetModuleFileNameW(program, by_program, 512), 0u);
  EXPECT_EQ(std::u16string(by_null), std::u16string(by_program));
}

// The table holds the accessors as function pointers, so each picture is first asked for inside
// the loop, under the trace that names its row.
TEST_F(StoredImageTest, EveryAccessorGivesItsPictureAtItsSize) {
  struct Case {
    const char* name;
    Gdiplus::Image* (*accessor)();
    int id;
    UINT width;
    UINT height;
  };
  const Case cases[] = {
      {"close", CloseButtonImage, 1860, 48, 48},
      {"close hover", CloseButtonHoverImage, 1862, 48, 48},
      {"close pressed", CloseButtonPressedImage, 1863, 48, 48},
      {"minimize", MinimizeButtonImage, 1864, 48, 48},
      {"minimize hover", MinimizeButtonHoverImage, 1866, 48, 48},
      {"minimize pressed", MinimizeButtonPressedImage, 1867, 48, 48},
      {"page picture", PagePictureImage, 1915, 748, 410},
      {"button", ButtonImage, 1909, 584, 76},
      {"button hover", ButtonHoverImage, 1910, 584, 76},
      {"button pressed", ButtonPressedImage, 1911, 584, 76},
      {"secondary", SecondaryButtonImage, 1912, 584, 76},
      {"secondary hover", SecondaryButtonHoverImage, 1913, 584, 76},
      {"secondary pressed", SecondaryButtonPressedImage, 1914, 584, 76},
      {"progress track", ProgressTrackImage, 1918, 584, 76},
      {"progress fill", ProgressFillImage, 1919, 584, 76},
      {"logo", LogoImage, 1928, 219, 40},
      {"shadow top left", ShadowTopLeftImage, 1920, 10, 10},
      {"shadow top", ShadowTopImage, 1927, 788, 10},
      {"shadow top right", ShadowTopRightImage, 1922, 10, 10},
      {"shadow left", ShadowLeftImage, 1921, 10, 914},
      {"shadow right", ShadowRightImage, 1923, 10, 914},
      {"shadow bottom left", ShadowBottomLeftImage, 1924, 9, 10},
      {"shadow bottom", ShadowBottomImage, 1925, 788, 10},
      {"shadow bottom right", ShadowBottomRightImage, 1926, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gdiplus::Image* image = c.accessor();
    // Stops the whole test at the first missing picture, as the lines below would dereference
    // null.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), c.width);
    EXPECT_EQ(image->GetHeight(), c.height);
    // The same image on every call, and it is the resource of that id.
    EXPECT_EQ(c.accessor(), image);
    // A plain holder is not registered: it loads a second copy by id, frees it at the end of the
    // round and leaves StoredImageCount alone.
    GdiPlusResourceHolder own(c.id, kPngImageType, GetModuleHandleW(nullptr));
    ASSERT_NE(own.GetImage(), nullptr);
    EXPECT_EQ(own.GetImage()->GetWidth(), c.width);
    EXPECT_EQ(own.GetImage()->GetHeight(), c.height);
  }
  // One registered holder for each of the table's 24 rows; others may exist besides.
  EXPECT_GE(StoredImageCount(), 24);
  // The button's face is the dialog's blue, opaque in its middle.
  Gdiplus::Color middle;
  // The button is 584 x 76, so 292, 38 is its centre.
  static_cast<Gdiplus::Bitmap*>(ButtonImage())->GetPixel(292, 38, &middle);
  // The value reads as ARGB: alpha FF, red 42, green 87, blue D7.
  EXPECT_EQ(middle.GetValue(), 0xFF4287D7u);
}

// One holder serves all the cases. It starts each with a picture loaded, which shows that a
// failing Load drops the old image instead of keeping it.
TEST_F(StoredImageTest, AResourceThatCannotBeLoadedLeavesNoImage) {
  HMODULE program = GetModuleHandleW(nullptr);
  GdiPlusResourceHolder holder(1909, kPngImageType, program);
  ASSERT_NE(holder.GetImage(), nullptr);
  struct Case {
    const char* name;
    int id;
    const char16_t* type;
    const char* fault;
  };
  // The first two rows fail by themselves: 1908 does not exist, and the icon group is found but is
  // not an image. The other three use 1909, which loads otherwise, so only the fault can make them
  // fail.
  const Case cases[] = {
      {"no such resource", 1908, kPngImageType, nullptr},
      {"a resource that is no picture", 1, reinterpret_cast<const char16_t*>(RT_GROUP_ICON), nullptr},
      {"no memory for the copy", 1909, kPngImageType, "GlobalAlloc"},
      {"the block cannot be locked", 1909, kPngImageType, "GlobalLock"},
      {"GDI+ cannot decode it", 1909, kPngImageType, "GdipCreateBitmapFromStream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Optional because the first two rows have no fault. The block around it ends the fault
      // before the reload below, which has to succeed.
      std::optional<platform::ScopedFault> fault;
      if (c.fault != nullptr) fault.emplace(c.fault, 8);
      EXPECT_FALSE(holder.Load(c.id, c.type, program));
    }
    EXPECT_EQ(holder.GetImage(), nullptr);
    // A later load replaces nothing but works again.
    EXPECT_TRUE(holder.Load(1909, kPngImageType, program));
    EXPECT_NE(holder.GetImage(), nullptr);
  }
}

// The child process reports through its exit code: 0 only if at least two holders were registered,
// none is left, and the two images still give their widths of 219 and 584. Reading the widths
// after the release shows that the images were detached and not deleted with their holders.
// std::_Exit skips static destructors, so the registry's own release does not run afterwards.
TEST_F(StoredImageTest, AtExitTheResourcesGoAndTheirImagesStay) {
  // In a process of its own: the release ends every stored picture.
  EXPECT_EXIT(
      {
        Gdiplus::Image* logo = LogoImage();
        Gdiplus::Image* button = ButtonImage();
        int before = StoredImageCount();
        ReleaseStoredImages();
        bool kept = logo != nullptr && logo->GetWidth() == 219 && button != nullptr && button->GetWidth() == 584;
        std::_Exit(before >= 2 && StoredImageCount() == 0 && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace NorvaleInstaller::testing
