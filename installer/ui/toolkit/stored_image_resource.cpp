// The dialog's pictures: loading from resources, the registry, the accessors,
// and the program's resources themselves, which this file carries into every
// program that uses the pictures.
#include "installer/ui/toolkit/stored_image_resource.h"

#include <cstring>
#include <set>

#include "platform/com/marshal.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/modules/system_modules.h"

// Changes whenever the compiled resource file does, so this file is compiled
// again with the new bytes.
#include "palisor_resources_stamp.h"

// Embeds the compiled resource file in the program and turns its pictures into GDI+ images on
// demand. An accessor's first call goes through Stored to a new StoredImageResource, whose Load
// copies the resource into a global block and decodes it through a stream. That holder enters
// itself in the one registry and leaves it again when destroyed. The accessors go on returning the
// pointer they first got, so the images have to outlive their holders when the registry is
// released.
__asm__(".section .rsrc,\"\",@progbits\n.incbin \"" PALISOR_RES "\"\n.previous\n");

namespace NorvaleInstaller {
namespace {

// The registered resources; the registry's end at exit releases them.
class StoredImageRegistry {
 public:
  // Members are destroyed after this body, so the set is still usable while each deleted holder
  // erases itself from it.
  ~StoredImageRegistry() { ReleaseStoredImages(); }
  // ReleaseStoredImages deletes whatever is in here, so a holder still registered by then must
  // have come from new.
  std::set<StoredImageResource*> resources;
  // Images detached at exit: kept, never deleted, as GDI+ is gone by then.
  std::set<Gdiplus::Image*>* kept = new std::set<Gdiplus::Image*>;
};

StoredImageRegistry& Registry() {
  static StoredImageRegistry registry;
  return registry;
}

Gdiplus::Image* Stored(int resource_id) {
  // Owned by the registry from here on.
  return (new StoredImageResource(resource_id, kPngImageType, GetModuleHandleW(nullptr)))->GetImage();
}

}  // namespace

GdiPlusResource::~GdiPlusResource() { delete image_; }

Gdiplus::Image* GdiPlusResource::DetachImage() {
  Gdiplus::Image* image = image_;
  image_ = nullptr;
  return image;
}

GdiPlusResourceHolder::GdiPlusResourceHolder(int resource_id, const char16_t* resource_type, HMODULE module) {
  Load(resource_id, resource_type, module);
}

// The image goes before the block, because GDI+ may read from the stream for as long as the image
// lives. Clearing image_ keeps the base destructor from deleting it twice.
GdiPlusResourceHolder::~GdiPlusResourceHolder() {
  delete image_;
  image_ = nullptr;
  FreeBlock();
}

// The block stays locked from a successful Load until here, hence the unlock before the free.
void GdiPlusResourceHolder::FreeBlock() {
  if (block_ == nullptr) return;
  GlobalUnlock(block_);
  GlobalFree(block_);
  block_ = nullptr;
}

// image_ and block_ are set only after every step has succeeded, so each early return leaves the
// holder empty and frees just what this call allocated.
bool GdiPlusResourceHolder::Load(int resource_id, const char16_t* resource_type, HMODULE module) {
  delete image_;
  image_ = nullptr;
  FreeBlock();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(resource_id)), resource_type);
  if (found == nullptr) return false;
  DWORD size = SizeofResource(module, found);
  if (size == 0) return false;
  const void* bytes = LockResource(LoadResource(module, found));
  if (bytes == nullptr) return false;
  // CreateStreamOnHGlobal needs a moveable block; a fixed one will not do.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return false;
  void* copy = GlobalLock(block);
  if (copy == nullptr) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(copy, bytes, size);
  IStream* stream = nullptr;
  // The stream leaves the block to this holder.
  if (CreateStreamOnHGlobal(block, FALSE, &stream) < 0 || stream == nullptr) {
    GlobalUnlock(block);
    GlobalFree(block);
    return false;
  }
  Gdiplus::Image* image = Gdiplus::Image::FromStream(stream, FALSE);
  stream->Release();
  // FromStream can return an object even when decoding failed, so its status is checked too, and
  // the failed object deleted before the block it reads from.
  if (image == nullptr || image->GetLastStatus() != Gdiplus::Ok) {
    delete image;
    GlobalUnlock(block);
    GlobalFree(block);
    return false;
  }
  image_ = image;
  block_ = block;
  return true;
}

StoredImageResource::StoredImageResource(int resource_id, const char16_t* resource_type, HMODULE module)
    : GdiPlusResourceHolder(resource_id, resource_type, module) {
  // Registers even when loading failed, so StoredImageCount counts holders, not pictures.
  Registry().resources.insert(this);
}

StoredImageResource::~StoredImageResource() { Registry().resources.erase(this); }

void ReleaseStoredImages() {
  StoredImageRegistry& registry = Registry();
  // Each delete erases the element from the set, so the loop takes the first one afresh instead of
  // keeping an iterator.
  while (!registry.resources.empty()) {
    StoredImageResource* resource = *registry.resources.begin();
    // Detaching must come before the delete, or the holder's destructor would delete the image.
    if (Gdiplus::Image* image = resource->DetachImage()) registry.kept->insert(image);
    delete resource;  // unregisters itself
  }
}

int StoredImageCount() { return static_cast<int>(Registry().resources.size()); }

// The static runs Stored once per accessor and keeps its result, even a null one: a picture that
// failed to load is not tried again.
#define NORVALE_STORED_IMAGE(name, id)                \
  Gdiplus::Image* name() {                            \
    static Gdiplus::Image* const image = Stored(id);  \
    return image;                                     \
  }

NORVALE_STORED_IMAGE(CloseButtonImage, 1860)
NORVALE_STORED_IMAGE(CloseButtonHoverImage, 1862)
NORVALE_STORED_IMAGE(CloseButtonPressedImage, 1863)
NORVALE_STORED_IMAGE(MinimizeButtonImage, 1864)
NORVALE_STORED_IMAGE(MinimizeButtonHoverImage, 1866)
NORVALE_STORED_IMAGE(MinimizeButtonPressedImage, 1867)
NORVALE_STORED_IMAGE(PagePictureImage, 1915)
NORVALE_STORED_IMAGE(ButtonImage, 1909)
NORVALE_STORED_IMAGE(ButtonHoverImage, 1910)
NORVALE_STORED_IMAGE(ButtonPressedImage, 1911)
NORVALE_STORED_IMAGE(SecondaryButtonImage, 1912)
NORVALE_STORED_IMAGE(SecondaryButtonHoverImage, 1913)
NORVALE_STORED_IMAGE(SecondaryButtonPressedImage, 1914)
NORVALE_STORED_IMAGE(ProgressTrackImage, 1918)
NORVALE_STORED_IMAGE(ProgressFillImage, 1919)
NORVALE_STORED_IMAGE(LogoImage, 1928)
NORVALE_STORED_IMAGE(ShadowTopLeftImage, 1920)
NORVALE_STORED_IMAGE(ShadowTopImage, 1927)
NORVALE_STORED_IMAGE(ShadowTopRightImage, 1922)
NORVALE_STORED_IMAGE(ShadowLeftImage, 1921)
NORVALE_STORED_IMAGE(ShadowRightImage, 1923)
NORVALE_STORED_IMAGE(ShadowBottomLeftImage, 1924)
NORVALE_STORED_IMAGE(ShadowBottomImage, 1925)
NORVALE_STORED_IMAGE(ShadowBottomRightImage, 1926)

#undef NORVALE_STORED_IMAGE

}  // namespace NorvaleInstaller
