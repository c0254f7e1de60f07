// Resources of PE images, found through the resource directory's three
// levels (type, name, language).
#include "platform/win32/kernel/pe_resource.h"

#include "platform/base/le.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform {
namespace {

// Bounds-checked little-endian reads of a file image; any read outside it
// makes the whole walk fail.
class Image {
 public:
  // Keeps a reference only, so the byte vector must outlive the Image.
  explicit Image(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    // Subtracts rather than adding offset and length, since that sum could wrap for values taken
    // from the file. With 10 bytes, offset 8 and length 4, the test is 4 <= 2 and fails.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // Widens the value to 32 bits and leaves `out` untouched when the read fails.
  bool U16(std::uint64_t offset, std::uint32_t* out) const {
    if (!Has(offset, 2)) return false;
    *out = GetLe16(&bytes_[offset]);
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t* out) const {
    if (!Has(offset, 4)) return false;
    *out = GetLe32(&bytes_[offset]);
    return true;
  }
  // Does no check of its own: call Has for the whole range first.
  const std::uint8_t* At(std::uint64_t offset) const { return &bytes_[offset]; }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

struct Section {
  std::uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

// Turns an address in the loaded image into a file offset through the section that covers it. With
// a section at address 0x2000 and raw offset 0x800, 0x2010 becomes 0x810. The first matching
// section wins.
bool RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint64_t* offset) {
  for (const Section& s : sections) {
    // Takes the larger of the two sizes, so the offset found may lie past the section's bytes in
    // the file, or past the file's end. Reads at it still need the bounds check.
    std::uint32_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (rva >= s.virtual_address && rva - s.virtual_address < span) {
      *offset = std::uint64_t{s.raw_offset} + (rva - s.virtual_address);
      return true;
    }
  }
  return false;
}

// The entry of a resource directory with this id, or its first entry when
// `id` is 0; the entry's data offset (relative to the resource section).
bool FindResourceEntry(const Image& image, std::uint64_t directory, std::uint32_t id, std::uint32_t* data) {
  // Named and numbered entries stand in one array behind the 16-byte header, so the two counts are
  // added to walk it.
  std::uint32_t named = 0, ids = 0;
  if (!image.U16(directory + 12, &named) || !image.U16(directory + 14, &ids)) return false;
  for (std::uint32_t i = 0; i < named + ids; ++i) {
    std::uint64_t entry = directory + 16 + 8ull * i;
    std::uint32_t name = 0, offset = 0;
    if (!image.U32(entry, &name) || !image.U32(entry + 4, &offset)) return false;
    // The top bit marks an entry whose name is a string; such an entry can match only when `id` is
    // 0.
    if (id == 0 || (!(name & 0x80000000u) && name == id)) {
      *data = offset;
      return true;
    }
  }
  return false;
}

}  // namespace

DWORD PeResource(const std::vector<std::uint8_t>& bytes, std::uint32_t type, std::uint32_t name,
                 std::vector<std::uint8_t>* data_out) {
  Image image(bytes);
  std::uint32_t magic = 0, pe = 0, signature = 0;
  if (!image.U16(0, &magic) || magic != 0x5A4D || !image.U32(0x3C, &pe) || !image.U32(pe, &signature) ||
      signature != 0x00004550) {
    return ERROR_BAD_EXE_FORMAT;
  }
  // The COFF header follows the 4-byte signature. Offsets are held in 64 bits, so sums of the
  // file's 32-bit values do not wrap before Image checks them.
  std::uint64_t coff = std::uint64_t{pe} + 4;
  std::uint32_t section_count = 0, optional_size = 0, optional_magic = 0;
  if (!image.U16(coff + 2, &section_count) || !image.U16(coff + 16, &optional_size)) return ERROR_BAD_EXE_FORMAT;
  std::uint64_t optional = coff + 20;
  if (!image.U16(optional, &optional_magic)) return ERROR_BAD_EXE_FORMAT;
  std::uint64_t directories;
  std::uint32_t directory_count = 0;
  // The two optional header formats put the directory count and table at different places: 92 and
  // 96 here, 108 and 112 in the 64-bit format.
  if (optional_magic == 0x10B) {
    directories = optional + 96;
    if (!image.U32(optional + 92, &directory_count)) return ERROR_BAD_EXE_FORMAT;
  } else if (optional_magic == 0x20B) {
    directories = optional + 112;
    if (!image.U32(optional + 108, &directory_count)) return ERROR_BAD_EXE_FORMAT;
  } else {
    return ERROR_BAD_EXE_FORMAT;
  }
  std::uint32_t resource_rva = 0, resource_size = 0;
  // Resources are the third data directory. At 8 bytes each its address stands at 2 * 8 = 16 and
  // its size at 20, and a count below 3 means the entry is not there.
  if (directory_count < 3 || !image.U32(directories + 16, &resource_rva) ||
      !image.U32(directories + 20, &resource_size) || resource_rva == 0) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  std::vector<Section> sections;
  // The section table starts after the optional header's stated size, not after a fixed one.
  std::uint64_t table = optional + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    std::uint64_t at = table + 40ull * i;
    Section s{};
    if (!image.U32(at + 8, &s.virtual_size) || !image.U32(at + 12, &s.virtual_address) ||
        !image.U32(at + 16, &s.raw_size) || !image.U32(at + 20, &s.raw_offset)) {
      return ERROR_BAD_EXE_FORMAT;
    }
    sections.push_back(s);
  }
  std::uint64_t base = 0;
  if (!RvaToOffset(sections, resource_rva, &base)) return ERROR_BAD_EXE_FORMAT;

  // Three levels: type, name, language; the last leads to a data entry.
  std::uint64_t directory = base;
  // The language is 0, so the last level takes its first entry.
  const std::uint32_t wanted[3] = {type, name, 0};
  constexpr DWORD kMissing[3] = {ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
                                 ERROR_RESOURCE_LANG_NOT_FOUND};
  std::uint32_t offset = 0;
  for (int level = 0; level < 3; ++level) {
    if (!FindResourceEntry(image, directory, wanted[level], &offset)) return kMissing[level];
    bool subdirectory = (offset & 0x80000000u) != 0;
    // The top bit of an entry's offset marks another directory. It must be set at the type and
    // name levels and clear at the language level; otherwise a data entry would be read as a
    // directory or the reverse.
    if (subdirectory != (level < 2)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    directory = base + (offset & 0x7FFFFFFFu);
  }
  // The data entry gives an image address, unlike the directory offsets, which count from `base`,
  // so it goes through the section table again.
  std::uint32_t data_rva = 0, data_size = 0;
  if (!image.U32(directory, &data_rva) || !image.U32(directory + 4, &data_size)) return ERROR_BAD_EXE_FORMAT;
  std::uint64_t data = 0;
  // Checks the whole length before the copy, as At does not. `data_out` is written only after this
  // passes.
  if (!RvaToOffset(sections, data_rva, &data) || !image.Has(data, data_size)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  data_out->assign(image.At(data), image.At(data) + data_size);
  return 0;
}

}  // namespace platform
