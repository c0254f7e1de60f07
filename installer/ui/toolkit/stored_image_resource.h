// The dialog's pictures: PNG images stored as resources of the program file
// (type "PNG_IMAGE"), decoded with GDI+ and kept for the life of the process.
//
// A GdiPlusResourceHolder loads one resource into an image, keeping the
// memory block that holds the encoded bytes for as long as the image lives.
// StoredImageResource is the holder that the image accessors below keep, one
// each, made on the accessor's first call; every one is registered in a
// process-wide registry, which at exit frees their memory blocks and leaves
// the decoded images alone (GDI+ is shut down by then).
//
//   button->SetImage(PageObject::kFaceImage, ButtonImage());   // none when it failed to load
//
// Everything here runs on the user-interface thread.
#pragma once

#include "platform/gdiplus/gdiplus.h"
#include "platform/win32/kernel/types.h"

namespace NorvaleInstaller {

// Owns one GDI+ image (or none).
class GdiPlusResource {
 public:
  GdiPlusResource() = default;
  GdiPlusResource(const GdiPlusResource&) = delete;
  GdiPlusResource& operator=(const GdiPlusResource&) = delete;
  virtual ~GdiPlusResource();

  Gdiplus::Image* GetImage() const { return image_; }
  // Gives up the image without deleting it.
  Gdiplus::Image* DetachImage();

 protected:
  Gdiplus::Image* image_ = nullptr;
};

// An image decoded from a module's resource, with the global memory block
// that holds the encoded bytes.
class GdiPlusResourceHolder : public GdiPlusResource {
 public:
  // Loads at once; the image is none when that failed.
  GdiPlusResourceHolder(int resource_id, const char16_t* resource_type, HMODULE module);
  ~GdiPlusResourceHolder() override;

  // Replaces the image by the resource's; false (and no image) when the
  // resource is missing or empty, memory cannot be had, or GDI+ cannot
  // decode it.
  bool Load(int resource_id, const char16_t* resource_type, HMODULE module);

 private:
  void FreeBlock();

  HGLOBAL block_ = nullptr;
};

// The type of the dialog's pictures.
inline constexpr const char16_t* kPngImageType = u"PNG_IMAGE";

// A holder registered in the process-wide registry while it exists.
class StoredImageResource : public GdiPlusResourceHolder {
 public:
  StoredImageResource(int resource_id, const char16_t* resource_type, HMODULE module);
  ~StoredImageResource() override;
};

// At exit: detaches every registered resource's image (the image is not
// deleted), deletes the resources and empties the registry. The registry's
// destruction calls it.
void ReleaseStoredImages();
// How many resources are registered now.
int StoredImageCount();

// The dialog's pictures, each loaded on the first call from the program's
// own resources; none when loading failed.
Gdiplus::Image* CloseButtonImage();             // 1860, 48 x 48
Gdiplus::Image* CloseButtonHoverImage();        // 1862
Gdiplus::Image* CloseButtonPressedImage();      // 1863
Gdiplus::Image* MinimizeButtonImage();          // 1864, 48 x 48
Gdiplus::Image* MinimizeButtonHoverImage();     // 1866
Gdiplus::Image* MinimizeButtonPressedImage();   // 1867
Gdiplus::Image* PagePictureImage();             // 1915, 748 x 410
Gdiplus::Image* ButtonImage();                  // 1909, 584 x 76
Gdiplus::Image* ButtonHoverImage();             // 1910
Gdiplus::Image* ButtonPressedImage();           // 1911
Gdiplus::Image* SecondaryButtonImage();         // 1912, 584 x 76
Gdiplus::Image* SecondaryButtonHoverImage();    // 1913
Gdiplus::Image* SecondaryButtonPressedImage();  // 1914
Gdiplus::Image* ProgressTrackImage();           // 1918, 584 x 76
Gdiplus::Image* ProgressFillImage();            // 1919, 584 x 76
Gdiplus::Image* LogoImage();                    // 1928, 219 x 40
Gdiplus::Image* ShadowTopLeftImage();           // 1920, 10 x 10
Gdiplus::Image* ShadowTopImage();               // 1927, 788 x 10
Gdiplus::Image* ShadowTopRightImage();          // 1922, 10 x 10
Gdiplus::Image* ShadowLeftImage();              // 1921, 10 x 914
Gdiplus::Image* ShadowRightImage();             // 1923, 10 x 914
Gdiplus::Image* ShadowBottomLeftImage();        // 1924, 9 x 10
Gdiplus::Image* ShadowBottomImage();            // 1925, 788 x 10
Gdiplus::Image* ShadowBottomRightImage();       // 1926, 10 x 10

}  // namespace NorvaleInstaller
