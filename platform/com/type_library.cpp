// Type libraries in the MSFT format: the file read into descriptions of its
// types, and the ITypeLib and ITypeInfo objects over them.
//
// The file: a header, the offsets of the type entries, a directory of
// fifteen segments (type entries, imports, imported files, implemented-type
// references, GUID hash and table, name hash and table, strings, type
// descriptions, array descriptions, custom data...), then each type's
// member block: its size, the function and variable records, then their
// member ids, name offsets and record offsets.
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/utf.h"
#include "platform/com/com_fault.h"
#include "platform/com/oleauto.h"
#include "platform/com/type_library_internal.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/resource.h"
#include "platform/win32/modules/system_modules.h"

namespace platform::com {
namespace {

// The file stores -1 where a reference, name or offset is absent, so this is compared with raw
// values before they are used as offsets.
constexpr std::int32_t kNone = -1;
// Size in bytes of one record in the type entry segment. References within the file are byte
// offsets into that segment, so dividing one by this size gives the index into LibData::types:
// 0xC8 / 0x64 is type 2.
constexpr std::uint32_t kTypeEntrySize = 0x64;
// The reference to a dual interface's vtable view, beside the references of
// the file (type entry offsets, and import offsets with bit 0 set).
constexpr HREFTYPE kInterfaceViewBit = 0x80000000u;

// One level of a type description. Pointers and safe arrays chain through `inner`, so a pointer to
// a pointer to VT_I4 is three nodes, while a user-defined type ends the chain with a reference
// that GetRefTypeInfo resolves.
struct TypeNode {
  VARTYPE vt = VT_EMPTY;
  std::shared_ptr<TypeNode> inner;  // VT_PTR, VT_SAFEARRAY
  HREFTYPE href = 0;                // VT_USERDEFINED
};

struct Param {
  std::u16string name;
  TypeNode type;
  USHORT flags = 0;
};

// A function as read from its record, independent of the view asked for. GetFuncDesc reshapes it
// for the dispatch view of a dual interface, while Invoke uses it unchanged.
struct Func {
  MEMBERID id = 0;
  std::u16string name;
  std::u16string doc;
  DWORD help_context = 0;
  FUNCKIND kind = FUNC_PUREVIRTUAL;
  INVOKEKIND invoke = INVOKE_FUNC;
  CALLCONV callconv = CC_STDCALL;
  // Counted in slots rather than bytes, because the file's offsets assume 4-byte pointers.
  // Multiply by sizeof(void*) before using it as a vtable offset.
  int slot = 0;  // in the vtable
  WORD flags = 0;
  TypeNode result;
  std::vector<Param> params;
};

struct Var {
  MEMBERID id = 0;
  std::u16string name;
  std::u16string doc;
  DWORD help_context = 0;
  VARKIND kind = VAR_PERINSTANCE;
  TypeNode type;
  WORD flags = 0;
  ULONG offset = 0;
  // Set for VAR_CONST only, in which case `value` is meaningful; for the other kinds `offset` is.
  bool has_value = false;
  // May own a BSTR. Var does not free it on destruction; ~TypeLib clears it.
  VARIANT value{};
};

// An implemented or base interface. The reference has the same forms that GetRefTypeInfo accepts,
// and the flags are non-zero only where a coclass record supplies them.
struct ImplType {
  HREFTYPE href = 0;
  INT flags = 0;
};

struct TypeData {
  TYPEKIND kind = TKIND_ENUM;
  GUID guid{};
  WORD flags = 0;
  std::u16string name;
  std::u16string doc;
  DWORD help_context = 0;
  WORD major = 0;
  WORD minor = 0;
  ULONG size = 0;
  WORD alignment = 0;
  int vtable_slots = 0;
  std::vector<Func> funcs;
  std::vector<Var> vars;
  std::vector<ImplType> impls;
  TypeNode alias;
};

// A type in another library, named by the library's GUID, version and locale plus the type's own
// GUID. It is resolved through LoadRegTypeLib only when someone follows the reference.
struct Import {
  GUID type_guid{};
  GUID lib_guid{};
  WORD major = 0;
  WORD minor = 0;
  LCID lcid = 0;
};

// Everything kept from a parsed file. It holds copies, not pointers into the bytes, so the file
// buffer can go once Parse returns. A TypeLib and the TypeInfo objects made from it share one
// instance.
struct LibData {
  TLIBATTR attr{};
  std::u16string name;
  std::u16string doc;
  std::u16string help_file;
  DWORD help_context = 0;
  std::vector<TypeData> types;
  std::vector<std::pair<std::int32_t, Import>> imports;  // by offset in the import segment
  bool builtin = false;
};

// Converts text in the ANSI code page in two passes, the first only to learn the length. Zero
// length returns early because MultiByteToWideChar treats it as an error, and a failed conversion
// also gives an empty string.
std::u16string Narrow(const unsigned char* p, std::size_t n) {
  if (n == 0) return {};
  int wide = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(p), static_cast<int>(n), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(std::max(wide, 0)), u'\0');
  if (wide > 0) {
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(p), static_cast<int>(n), text.data(), wide);
  }
  return text;
}

// Decodes the bytes into a LibData. It borrows the vector, which must outlive it. Reads past the
// end return zero and set ok_ to false for good, so callers can read several fields in a row and
// test ok_ afterwards.
class Reader {
 public:
  explicit Reader(const std::vector<unsigned char>& bytes) : b_(bytes) {}

  bool Parse(LibData* lib) {
    // The first word is the characters "MSFT" read as a little-endian number, and 0x54 bytes is
    // the fixed header that the reads below rely on.
    if (b_.size() < 0x54 || U32(0) != 0x5446534Du || U32(4) != 0x00010002u) return false;
    const std::int32_t guid_at = I32(0x08);
    lib->attr.lcid = U32(0x0C);
    const std::uint32_t varflags = U32(0x14);
    lib->attr.syskind = static_cast<SYSKIND>(varflags & 0xF);
    // The major version is in the low half and the minor in the high half: 0x00030002 is version
    // 2.3. Types and imports pack theirs the same way.
    lib->attr.wMajorVerNum = static_cast<WORD>(U32(0x18) & 0xFFFF);
    lib->attr.wMinorVerNum = static_cast<WORD>(U32(0x18) >> 16);
    lib->attr.wLibFlags = static_cast<WORD>(U32(0x1C));
    const std::int32_t count = I32(0x20);
    const std::int32_t help_string = I32(0x24);
    lib->help_context = U32(0x2C);
    const std::int32_t name_at = I32(0x38);
    const std::int32_t help_file = I32(0x3C);
    const std::int32_t import_count = I32(0x50);
    // The upper limit also bounds the loop that collects entry offsets, since a damaged count
    // could otherwise make it run for billions of steps.
    if (count < 0 || count > 0xFFFF || import_count < 0) return false;
    std::size_t at = 0x54;
    // When this flag is set, one more word sits before the type offsets. Without the skip, the
    // offsets and the whole segment directory would be read four bytes too early.
    if ((varflags & 0x100) != 0) at += 4;  // the help-string library's name
    std::vector<std::uint32_t> entries;
    for (std::int32_t i = 0; i < count; ++i, at += 4) entries.push_back(U32(at));
    // Each directory entry takes 16 bytes, of which only the first two words, offset and length,
    // are kept. This has to come before any call to Guid, Name or String, because In checks their
    // offsets against these arrays.
    for (int s = 0; s < 15; ++s) {
      seg_offset_[s] = I32(at + 16 * s);
      seg_length_[s] = I32(at + 16 * s + 4);
    }
    if (!ok_) return false;
    lib->attr.guid = Guid(guid_at);
    lib->name = Name(name_at);
    lib->doc = String(help_string);
    lib->help_file = String(help_file);
    // Import records are 12 bytes each and are stored under their byte offset, since that is what
    // references carry. The second record is at offset 12, and a reference to it is 12 with bit 0
    // set, that is 13.
    for (std::int32_t i = 0; i < import_count && ok_; ++i) {
      const std::int32_t off = 12 * i;
      if (seg_offset_[kImpInfo] < 0 || off + 12 > seg_length_[kImpInfo]) return false;
      const std::size_t p = static_cast<std::size_t>(seg_offset_[kImpInfo] + off);
      Import imp;
      const std::int32_t file = I32(p + 4);
      const std::int32_t guid = I32(p + 8);
      // This flag says that the record identifies the type by GUID, so the third word is read as
      // an offset in the GUID table only when it is set.
      if ((U32(p) & 0x10000u) != 0) imp.type_guid = Guid(guid);
      if (seg_offset_[kImpFiles] < 0) return false;
      const std::size_t f = static_cast<std::size_t>(seg_offset_[kImpFiles] + file);
      imp.lib_guid = Guid(I32(f));
      imp.lcid = U32(f + 4);
      imp.major = static_cast<WORD>(U32(f + 8) & 0xFFFF);
      imp.minor = static_cast<WORD>(U32(f + 8) >> 16);
      lib->imports.emplace_back(off, imp);
    }
    // The order of the entries becomes the type index. Any type that fails to parse rejects the
    // whole library, so a partly filled LibData is never turned into a TypeLib.
    for (std::uint32_t e : entries) {
      if (!ok_ || seg_offset_[kTypeInfo] < 0 || e + kTypeEntrySize > static_cast<std::uint32_t>(seg_length_[kTypeInfo])) {
        return false;
      }
      TypeData t;
      if (!ParseType(static_cast<std::size_t>(seg_offset_[kTypeInfo]) + e, &t)) return false;
      lib->types.push_back(std::move(t));
    }
    return ok_;
  }

 private:
  // The values index seg_offset_ and seg_length_, so their order must match the file's directory.
  // The segments after kCustData are read into the arrays but have no name here.
  enum Segment { kTypeInfo = 0, kImpInfo, kImpFiles, kRefTab, kGuidHash, kGuidTab, kNameHash, kNameTab, kStringTab,
                 kTypeDescTab, kArrayDescTab, kCustData };

  // The subtraction comes after the test on `at`, so neither comparison can wrap around for huge
  // offsets. Since it returns ok_ and not just this result, every later read fails too after one
  // failure.
  bool Has(std::size_t at, std::size_t n) {
    if (at > b_.size() || n > b_.size() - at) ok_ = false;
    return ok_;
  }
  std::uint32_t U32(std::size_t at) {
    if (!Has(at, 4)) return 0;
    return static_cast<std::uint32_t>(b_[at]) | static_cast<std::uint32_t>(b_[at + 1]) << 8 |
           static_cast<std::uint32_t>(b_[at + 2]) << 16 | static_cast<std::uint32_t>(b_[at + 3]) << 24;
  }
  std::int32_t I32(std::size_t at) { return static_cast<std::int32_t>(U32(at)); }
  std::uint16_t U16(std::size_t at) {
    if (!Has(at, 2)) return 0;
    return static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8);
  }
  // An offset inside a segment, or none.
  std::optional<std::size_t> In(Segment s, std::int32_t off, std::size_t n) {
    // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap. An offset
    // outside the segment returns nothing but leaves ok_ alone, which makes a missing name or
    // string empty rather than an error; only a segment that runs past the file fails the parse.
    if (off < 0 || seg_offset_[s] < 0 || static_cast<std::int64_t>(off) + static_cast<std::int64_t>(n) > seg_length_[s]) {
      return std::nullopt;
    }
    std::size_t at = static_cast<std::size_t>(seg_offset_[s]) + static_cast<std::size_t>(off);
    if (!Has(at, n)) return std::nullopt;
    return at;
  }
  GUID Guid(std::int32_t off) {
    GUID g{};
    if (auto at = In(kGuidTab, off, 16)) std::memcpy(&g, &b_[*at], 16);
    return g;
  }
  // A name entry has a 12-byte head with the length in the byte at offset 8, so names have at most
  // 255 bytes. The head is checked first, then the text, whose length is known only from the head.
  std::u16string Name(std::int32_t off) {
    auto at = In(kNameTab, off, 12);
    if (!at) return {};
    const std::size_t length = b_[*at + 8];
    if (!In(kNameTab, off + 12, length)) return {};
    return Narrow(&b_[*at + 12], length);
  }
  // Strings have a 16-bit length directly before the text, unlike names. An offset of -1 gives an
  // empty string.
  std::u16string String(std::int32_t off) {
    auto at = In(kStringTab, off, 2);
    if (!at) return {};
    const std::size_t length = U16(*at);
    if (!In(kStringTab, off + 2, length)) return {};
    return Narrow(&b_[*at + 2], length);
  }
  // A base type in the value itself, or an entry of the type-description segment.
  TypeNode Type(std::int32_t value, int depth = 0) {
    TypeNode t;
    // A set top bit marks a base type held in the value itself. For example 0x80030003 & 0x7FFF is
    // 3, VT_I4, and no segment is read.
    if (value < 0) {
      t.vt = static_cast<VARTYPE>(value & 0x7FFF);
      return t;
    }
    auto at = In(kTypeDescTab, value, 8);
    // The depth limit ends the recursion when a damaged pointer entry refers to itself or to an
    // earlier one in a loop. Both cases fail the parse, unlike a bad name offset.
    if (!at || depth > 16) {
      ok_ = false;
      return t;
    }
    t.vt = static_cast<VARTYPE>(U32(*at) & 0xFFFF);
    const std::int32_t second = I32(*at + 4);
    if (t.vt == VT_PTR || t.vt == VT_SAFEARRAY) {
      t.inner = std::make_shared<TypeNode>(Type(second, depth + 1));
    } else if (t.vt == VT_USERDEFINED) {
      t.href = static_cast<HREFTYPE>(second);
    }
    return t;
  }
  // Yields the value of a constant, either packed into the offset word or stored in the custom
  // data segment. A string value is a new BSTR that the caller's Var then owns.
  VARIANT ConstantValue(std::int32_t offs) {
    VARIANT v;
    VariantInit(&v);
    if (offs < 0) {
      // Bits 26 to 30 hold the type and the low 26 bits the value. For 0x8C000005 the shift gives
      // 0x23, masked to 3, VT_I4, and the value is 5.
      v.vt = static_cast<VARTYPE>((static_cast<std::uint32_t>(offs) >> 26) & 0x1F);
      v.lVal = offs & 0x03FFFFFF;
      return v;
    }
    // Six bytes are the 16-bit type and the first four bytes of the value, so even a one-byte
    // constant needs that much room.
    auto at = In(kCustData, offs, 6);
    if (!at) return v;
    v.vt = U16(*at);
    switch (v.vt) {
      case VT_I1: case VT_UI1: v.bVal = b_[*at + 2]; break;
      case VT_I2: case VT_UI2: case VT_BOOL: v.iVal = static_cast<SHORT>(U16(*at + 2)); break;
      case VT_I8: case VT_UI8: v.ullVal = U32(*at + 2) | static_cast<std::uint64_t>(U32(*at + 6)) << 32; break;
      case VT_BSTR: {
        const std::uint32_t n = U32(*at + 2);
        std::u16string text = In(kCustData, offs + 6, n) ? Narrow(&b_[*at + 6], n) : std::u16string();
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        break;
      }
      default: v.lVal = I32(*at + 2); break;
    }
    return v;
  }

  // Fills one type from its fixed record, then from its member block if it has members. `at` is a
  // position in the whole file, already checked by Parse against the type entry segment.
  bool ParseType(std::size_t at, TypeData* t) {
    const std::uint32_t kind = U32(at);
    t->kind = static_cast<TYPEKIND>(kind & 0xF);
    if (t->kind >= TKIND_MAX) return false;
    t->alignment = static_cast<WORD>((kind >> 11) & 0x1F);
    const std::int32_t members = I32(at + 0x04);
    const std::uint32_t elements = U32(at + 0x18);
    t->guid = Guid(I32(at + 0x2C));
    t->flags = static_cast<WORD>(U32(at + 0x30));
    t->name = Name(I32(at + 0x34));
    t->major = static_cast<WORD>(U32(at + 0x38) & 0xFFFF);
    t->minor = static_cast<WORD>(U32(at + 0x38) >> 16);
    t->doc = String(I32(at + 0x3C));
    t->help_context = U32(at + 0x44);
    const int impl_count = U16(at + 0x4C);
    t->vtable_slots = U16(at + 0x4E) / 4;
    t->size = U32(at + 0x50);
    // The meaning of this word depends on the kind: the head of a reference list for a coclass, a
    // type description for an alias, and the base type's reference for the rest.
    const std::int32_t first = I32(at + 0x54);
    if (t->kind == TKIND_COCLASS) {
      std::int32_t ref = first;
      // Coclass references form a linked list, with the next offset in the fourth word and a
      // negative one at the end. Counting up to impl_count also stops a list that loops back on
      // itself.
      for (int i = 0; i < impl_count && ref >= 0 && ok_; ++i) {
        auto r = In(kRefTab, ref, 16);
        if (!r) return false;
        t->impls.push_back({U32(*r), I32(*r + 4)});
        ref = I32(*r + 12);
      }
    } else if (t->kind == TKIND_ALIAS) {
      t->alias = Type(first);
    } else if (impl_count > 0 && first != kNone) {
      t->impls.push_back({static_cast<HREFTYPE>(first), 0});
    }
    // Functions are counted in the low half and variables in the high half: 0x00020003 is three
    // functions and two variables.
    const int func_count = static_cast<int>(elements & 0xFFFF);
    const int var_count = static_cast<int>(elements >> 16);
    if (func_count + var_count == 0) return ok_;
    if (members < 0) return false;
    const std::size_t block = static_cast<std::size_t>(members);
    const std::size_t records = block + 4;
    const std::size_t total = U32(block);
    const std::size_t n = static_cast<std::size_t>(func_count + var_count);
    // Three arrays of n words follow the records. With total 0x100 and n = 5, they start 0x100,
    // 0x114 and 0x128 bytes after the first record. Functions take the first func_count places in
    // each, variables the rest.
    const std::size_t ids = records + total;
    const std::size_t names = ids + 4 * n;
    const std::size_t offsets = names + 4 * n;
    // The offsets array is the last of the three, so this one check covers the other two as well.
    if (!Has(offsets, 4 * n)) return false;
    for (std::size_t i = 0; i < n && ok_; ++i) {
      const std::size_t rec = records + U32(offsets + 4 * i);
      const MEMBERID id = I32(ids + 4 * i);
      const std::u16string name = Name(I32(names + 4 * i));
      // The first 20 bytes must lie inside the record area before the size word can be used; the
      // full size is then checked against the same end.
      if (rec + 20 > records + total || !Has(rec, 20)) return false;
      const std::size_t size = U32(rec) & 0xFFFF;
      if (size < 20 || rec + size > records + total) return false;
      if (static_cast<int>(i) < func_count) {
        Func f;
        f.id = id;
        f.name = name;
        f.result = Type(I32(rec + 4));
        f.flags = static_cast<WORD>(U32(rec + 8));
        // The stored offset counts 4-byte pointers whatever the pointer size of this process: 28
        // becomes slot 7, which GetFuncDesc turns into byte 56 when pointers have 8 bytes.
        f.slot = static_cast<std::int16_t>(U16(rec + 12)) / 4;
        // Kind, invocation and calling convention are packed together. 0x40C gives kind 4
        // (FUNC_DISPATCH), invocation 1 (INVOKE_FUNC) and convention 4 (CC_STDCALL).
        const std::uint32_t bits = U32(rec + 16);
        f.kind = static_cast<FUNCKIND>(bits & 0x7);
        f.invoke = static_cast<INVOKEKIND>((bits >> 3) & 0xF);
        f.callconv = static_cast<CALLCONV>((bits >> 8) & 0xF);
        const bool defaults = (bits & 0x1000) != 0;
        const std::size_t args = U16(rec + 20);
        const std::size_t fixed = 24;
        // Parameters are found from the end of the record, because the number of optional words
        // before them varies. The result is used only after the next check has shown that they
        // fit.
        const std::size_t params_at = rec + size - 12 * args;
        if (12 * args + (defaults ? 4 * args : 0) + fixed > size) return false;
        // Whatever is left between the fixed part and the arguments is optional words. A 56-byte
        // record with two arguments and no defaults has 56 - 24 - 24 = 8 bytes, so both help
        // context and doc string are present and the parameters start at 32.
        const std::size_t optional = (size - fixed - 12 * args - (defaults ? 4 * args : 0)) / 4;
        if (optional > 0) f.help_context = U32(rec + 24);
        if (optional > 1) f.doc = String(I32(rec + 28));
        for (std::size_t a = 0; a < args; ++a) {
          const std::size_t p = params_at + 12 * a;
          Param param;
          param.type = Type(I32(p));
          const std::int32_t pname = I32(p + 4);
          if (pname != kNone) param.name = Name(pname);
          param.flags = static_cast<USHORT>(U32(p + 8));
          f.params.push_back(std::move(param));
        }
        t->funcs.push_back(std::move(f));
      } else {
        Var v;
        v.id = id;
        v.name = name;
        v.type = Type(I32(rec + 4));
        v.flags = static_cast<WORD>(U32(rec + 8));
        v.kind = static_cast<VARKIND>(U16(rec + 12));
        // One word with two meanings: for a constant it is the value or where to find it, for any
        // other variable the offset of the field in its instance.
        const std::int32_t value = I32(rec + 16);
        if (v.kind == VAR_CONST) {
          v.has_value = true;
          v.value = ConstantValue(value);
        } else {
          v.offset = static_cast<ULONG>(value);
        }
        // The record's size tells which trailing fields exist, so a 20-byte record has neither
        // help context nor doc string.
        if (size >= 24) v.help_context = U32(rec + 20);
        if (size >= 28) v.doc = String(I32(rec + 24));
        t->vars.push_back(std::move(v));
      }
    }
    return ok_;
  }

  const std::vector<unsigned char>& b_;
  bool ok_ = true;
  std::int32_t seg_offset_[15] = {};
  std::int32_t seg_length_[15] = {};
};

// IUnknown and IDispatch, which type libraries import from the OLE
// Automation library rather than describe themselves.
std::shared_ptr<LibData> BuiltinStdole() {
  // Built on first use and shared by all the TypeLib objects made over it. It has no variables, so
  // the clearing in ~TypeLib does not touch this shared data.
  static const std::shared_ptr<LibData> lib = [] {
    auto l = std::make_shared<LibData>();
    l->builtin = true;
    l->attr.guid = LIBID_STDOLE;
    l->attr.syskind = SYS_WIN32;
    l->attr.wMajorVerNum = 2;
    l->name = u"stdole";
    l->doc = u"OLE Automation";
    auto method = [](MEMBERID id, const char16_t* name, int slot) {
      Func f;
      f.id = id;
      f.name = name;
      f.slot = slot;
      // Slots 1 and 2 are AddRef and Release, which return a count rather than an HRESULT.
      f.result.vt = slot == 1 || slot == 2 ? VT_UI4 : VT_HRESULT;
      f.flags = 0x1;  // restricted
      return f;
    };
    TypeData unknown;
    unknown.kind = TKIND_INTERFACE;
    unknown.guid = IID_IUnknown;
    unknown.name = u"IUnknown";
    unknown.vtable_slots = 3;
    unknown.funcs = {method(0x60000000, u"QueryInterface", 0), method(0x60000001, u"AddRef", 1),
                     method(0x60000002, u"Release", 2)};
    TypeData dispatch;
    dispatch.kind = TKIND_INTERFACE;
    dispatch.guid = IID_IDispatch;
    dispatch.name = u"IDispatch";
    dispatch.vtable_slots = 7;
    // Reference 0 is the entry at index 0, IUnknown, so it must stay first in the `types` list
    // below.
    dispatch.impls = {{0, 0}};
    dispatch.funcs = {method(0x60010000, u"GetTypeInfoCount", 3), method(0x60010001, u"GetTypeInfo", 4),
                      method(0x60010002, u"GetIDsOfNames", 5), method(0x60010003, u"Invoke", 6)};
    l->types = {std::move(unknown), std::move(dispatch)};
    return l;
  }();
  return lib;
}

// Compares without regard to case, character by character. The final test rejects a `b` that is
// only a prefix of `a`, and the one in the loop the opposite case.
bool SameName(std::u16string_view a, const OLECHAR* b) {
  std::size_t i = 0;
  for (; b[i] != 0; ++i) {
    if (i >= a.size() || platform::UpcaseChar(a[i]) != platform::UpcaseChar(b[i])) return false;
  }
  return i == a.size();
}

// Empty text still gives a real, empty BSTR. Callers that want null for a missing string test for
// it themselves.
BSTR NewBstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// A FUNCDESC or VARDESC with the storage its pointers point into.
struct FuncDescHolder {
  FUNCDESC desc{};
  std::vector<ELEMDESC> params;
  // A deque, because adding at its end does not move the elements already there. A vector could
  // reallocate and leave earlier lptdesc pointers dangling.
  std::deque<TYPEDESC> types;
};
struct VarDescHolder {
  VARDESC desc{};
  std::deque<TYPEDESC> types;
  VARIANT value{};
};
struct AttrHolder {
  TYPEATTR attr{};
};

// Copies a chain of nodes into TYPEDESCs, putting each inner level in `storage`, which must live
// as long as `out` is used.
void FillTypeDesc(const TypeNode& node, TYPEDESC* out, std::deque<TYPEDESC>* storage) {
  out->vt = node.vt;
  out->lptdesc = nullptr;
  if (node.inner) {
    storage->emplace_back();
    TYPEDESC* inner = &storage->back();
    FillTypeDesc(*node.inner, inner, storage);
    out->lptdesc = inner;
  } else if (node.vt == VT_USERDEFINED) {
    // hreftype shares its storage with lptdesc, so it is written after the pointer has been set to
    // null and only for nodes without an inner type.
    out->hreftype = node.href;
  }
}

class TypeLib;

// Describes one type by its index in the shared LibData. A dual interface has one stored entry but
// two such objects: the dispatch view, and the vtable view reached through
// GetRefTypeOfImplType(-1).
class TypeInfo final : public ComObject<ITypeInfo> {
 public:
  // `interface_view`: the vtable view of a dual interface stored as a
  // dispatch description.
  TypeInfo(ComPtr<ITypeLib> owner, std::shared_ptr<LibData> lib, UINT index, bool interface_view)
      : ComObject(IID_ITypeInfo), owner_(std::move(owner)), lib_(std::move(lib)), index_(index),
        interface_view_(interface_view) {}

  const TypeData& Type() const { return lib_->types[index_]; }
  // True only for the dispatch view; the vtable view of the same entry answers false and is
  // treated as a plain interface.
  bool IsDualDispatch() const {
    return !interface_view_ && Type().kind == TKIND_DISPATCH && (Type().flags & TYPEFLAG_FDUAL) != 0;
  }
  TYPEKIND Kind() const { return interface_view_ ? TKIND_INTERFACE : Type().kind; }

  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    auto holder = std::make_unique<AttrHolder>();
    TYPEATTR& a = holder->attr;
    const TypeData& t = Type();
    a.guid = t.guid;
    a.lcid = lib_->attr.lcid;
    a.memidConstructor = MEMBERID_NIL;
    a.memidDestructor = MEMBERID_NIL;
    a.cbSizeInstance = t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH || t.kind == TKIND_COCLASS
                           ? static_cast<ULONG>(sizeof(void*))
                           : t.size;
    a.typekind = Kind();
    a.cFuncs = static_cast<WORD>(t.funcs.size());
    a.cVars = static_cast<WORD>(t.vars.size());
    a.cImplTypes = static_cast<WORD>(t.impls.size());
    // A dispatch view offers just IDispatch's own vtable: three slots from IUnknown and four of
    // its own. The interface view reports the full count from the file.
    const int slots = Kind() == TKIND_DISPATCH ? 7 : t.vtable_slots;
    a.cbSizeVft = static_cast<WORD>(slots * sizeof(void*));
    a.cbAlignment = t.alignment;
    a.wTypeFlags = t.flags;
    a.wMajorVerNum = t.major;
    a.wMinorVerNum = t.minor;
    if (t.kind == TKIND_ALIAS) a.tdescAlias.vt = t.alias.vt;
    *attr = &holder.release()->attr;
    return S_OK;
  }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    if (index >= Type().funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Func& f = Type().funcs[index];
    auto holder = std::make_unique<FuncDescHolder>();
    FUNCDESC& d = holder->desc;
    d.memid = f.id;
    d.invkind = f.invoke;
    d.callconv = f.callconv;
    d.wFuncFlags = f.flags;
    std::vector<const Param*> shown;
    const Param* retval = nullptr;
    for (const Param& p : f.params) {
      // The dispatch view of a dual interface returns the [retval] value.
      if (IsDualDispatch() && (p.flags & PARAMFLAG_FRETVAL) != 0) {
        retval = &p;
        continue;
      }
      shown.push_back(&p);
    }
    if (IsDualDispatch() || Kind() == TKIND_DISPATCH) {
      d.funckind = FUNC_DISPATCH;
      d.oVft = 0;
      // A [retval] parameter is a pointer to the result, so its inner type is what the dispatch
      // view returns. A getter with one [out, retval] VT_I4 pointer appears with no parameters and
      // the result VT_I4.
      if (retval != nullptr && retval->type.inner) {
        FillTypeDesc(*retval->type.inner, &d.elemdescFunc.tdesc, &holder->types);
      } else {
        d.elemdescFunc.tdesc.vt = VT_VOID;
      }
    } else {
      d.funckind = f.kind;
      d.oVft = static_cast<SHORT>(f.slot * static_cast<int>(sizeof(void*)));
      FillTypeDesc(f.result, &d.elemdescFunc.tdesc, &holder->types);
    }
    // Sized once before it is filled, so that the pointer handed out through lprgelemdescParam
    // stays valid until ReleaseFuncDesc.
    holder->params.resize(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      FillTypeDesc(shown[i]->type, &holder->params[i].tdesc, &holder->types);
      holder->params[i].paramdesc.wParamFlags = shown[i]->flags;
    }
    d.cParams = static_cast<SHORT>(shown.size());
    d.lprgelemdescParam = holder->params.empty() ? nullptr : holder->params.data();
    *desc = &holder.release()->desc;
    return S_OK;
  }

  HRESULT GetVarDesc(UINT index, VARDESC** desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    if (index >= Type().vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Var& v = Type().vars[index];
    auto holder = std::make_unique<VarDescHolder>();
    VARDESC& d = holder->desc;
    d.memid = v.id;
    d.varkind = v.kind;
    d.wVarFlags = v.flags;
    FillTypeDesc(v.type, &d.elemdescVar.tdesc, &holder->types);
    if (v.has_value) {
      VariantInit(&holder->value);
      // A copy of its own, so the caller's descriptor does not share a BSTR with the library.
      // ReleaseVarDesc clears it.
      VariantCopy(&holder->value, &v.value);
      d.lpvarValue = &holder->value;
    } else {
      d.oInst = v.offset;
    }
    *desc = &holder.release()->desc;
    return S_OK;
  }

  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max_names, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    *count = 0;
    // The first function with the id answers, its own name first and then its parameters until
    // max_names is reached. Property accessors that share an id are therefore represented by the
    // first record alone.
    for (const Func& f : Type().funcs) {
      if (f.id != id) continue;
      if (max_names > 0) names[(*count)++] = NewBstr(f.name);
      for (const Param& p : f.params) {
        if (*count >= max_names) break;
        if (IsDualDispatch() && (p.flags & PARAMFLAG_FRETVAL) != 0) continue;
        names[(*count)++] = NewBstr(p.name);
      }
      return S_OK;
    }
    for (const Var& v : Type().vars) {
      if (v.id != id) continue;
      if (max_names > 0) names[(*count)++] = NewBstr(v.name);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (ref == nullptr) return E_INVALIDARG;
    if (index == static_cast<UINT>(-1)) {
      // Index -1 asks a dual interface for its other view. The reference is made up here from the
      // type's entry offset and the marker bit, and GetRefTypeInfo takes it apart again.
      if (!IsDualDispatch()) return TYPE_E_ELEMENTNOTFOUND;
      *ref = kInterfaceViewBit | index_ * kTypeEntrySize;
      return S_OK;
    }
    if (index >= Type().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = Type().impls[index].href;
    return S_OK;
  }

  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (flags == nullptr) return E_INVALIDARG;
    if (index >= Type().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = Type().impls[index].flags;
    return S_OK;
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // Preset so that names without a match keep DISPID_UNKNOWN, which the check after the
    // parameter search depends on.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (const Func& f : Type().funcs) {
      if (!SameName(f.name, names[0])) continue;
      ids[0] = f.id;
      HRESULT hr = S_OK;
      for (UINT n = 1; n < count; ++n) {
        for (std::size_t p = 0; p < f.params.size(); ++p) {
          // A parameter's id is its position in the declaration. For a function with parameters a
          // and b, asking for its name and "b" yields the function's id and 1.
          if (SameName(f.params[p].name, names[n])) ids[n] = static_cast<MEMBERID>(p);
        }
        if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    }
    for (const Var& v : Type().vars) {
      if (SameName(v.name, names[0])) {
        ids[0] = v.id;
        // A variable has no parameters, so any further name is unknown, although ids[0] has been
        // filled in.
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
    }
    // A dual interface answers for the inherited members too.
    if (!Type().impls.empty()) {
      ComPtr<ITypeInfo> base;
      // The base may be in another library, which is then loaded. If that fails, the caller gets
      // DISP_E_UNKNOWNNAME and not the load error.
      if (SUCCEEDED(GetRefTypeInfo(Type().impls[0].href, base.Put()))) return base->GetIDsOfNames(names, count, ids);
    }
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argument_error) override {
    if (instance == nullptr || params == nullptr) return E_INVALIDARG;
    // A pure dispatch interface has no vtable entries for its members, so there is nothing to call
    // by slot.
    if (Kind() == TKIND_DISPATCH && !IsDualDispatch()) return TYPE_E_BADMODULEKIND;
    const TypeData& t = Type();
    for (const Func& f : t.funcs) {
      // The id alone is not enough, since the get and put accessors of a property share it. The
      // INVOKEKIND values match the DISPATCH_ flags bit for bit, so one mask picks the right one.
      if (f.id != id || (static_cast<WORD>(f.invoke) & flags) == 0) continue;
      // Built here rather than by GetFuncDesc, which for a dual interface hides the [retval]
      // parameter and sets oVft to 0. The call needs the real slot, the HRESULT result and the
      // full parameter list. The holder stays on the stack until the call returns.
      FuncDescHolder holder;
      FUNCDESC& d = holder.desc;
      d.memid = f.id;
      d.funckind = FUNC_PUREVIRTUAL;
      d.invkind = f.invoke;
      d.callconv = f.callconv;
      d.oVft = static_cast<SHORT>(f.slot * static_cast<int>(sizeof(void*)));
      FillTypeDesc(f.result, &d.elemdescFunc.tdesc, &holder.types);
      holder.params.resize(f.params.size());
      for (std::size_t i = 0; i < f.params.size(); ++i) {
        FillTypeDesc(f.params[i].type, &holder.params[i].tdesc, &holder.types);
        holder.params[i].paramdesc.wParamFlags = f.params[i].flags;
      }
      d.cParams = static_cast<SHORT>(f.params.size());
      d.lprgelemdescParam = holder.params.empty() ? nullptr : holder.params.data();
      return typelib_internal::InvokeVtableFunction(this, instance, d, flags, params, result, exception, argument_error);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
    const std::u16string* n = nullptr;
    const std::u16string* d = nullptr;
    DWORD context = 0;
    const TypeData& t = Type();
    if (id == MEMBERID_NIL) {
      n = &t.name;
      d = &t.doc;
      context = t.help_context;
    } else {
      for (const Func& f : t.funcs) {
        // The null test keeps the first match, so functions take precedence over variables with
        // the same id.
        if (f.id == id && n == nullptr) {
          n = &f.name;
          d = &f.doc;
          context = f.help_context;
        }
      }
      for (const Var& v : t.vars) {
        if (v.id == id && n == nullptr) {
          n = &v.name;
          d = &v.doc;
          context = v.help_context;
        }
      }
      if (n == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name != nullptr) *name = NewBstr(*n);
    if (doc != nullptr) *doc = d->empty() ? nullptr : NewBstr(*d);
    if (help_context != nullptr) *help_context = context;
    if (help_file != nullptr) *help_file = lib_->help_file.empty() ? nullptr : NewBstr(lib_->help_file);
    return S_OK;
  }

  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;

  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (lib != nullptr) {
      owner_->AddRef();
      *lib = owner_.Get();
    }
    if (index != nullptr) *index = index_;
    return S_OK;
  }

  void ReleaseTypeAttr(TYPEATTR* attr) override { delete reinterpret_cast<AttrHolder*>(attr); }
  void ReleaseFuncDesc(FUNCDESC* desc) override { delete reinterpret_cast<FuncDescHolder*>(desc); }
  void ReleaseVarDesc(VARDESC* desc) override {
    // Needed because the holder's value is cleared before the delete. The other two release
    // methods only delete, which accepts null.
    if (desc == nullptr) return;
    auto* holder = reinterpret_cast<VarDescHolder*>(desc);
    VariantClear(&holder->value);
    delete holder;
  }

 private:
  ComPtr<ITypeLib> owner_;
  std::shared_ptr<LibData> lib_;
  UINT index_;
  bool interface_view_;
};

class TypeLib final : public ComObject<ITypeLib> {
 public:
  explicit TypeLib(std::shared_ptr<LibData> lib) : ComObject(IID_ITypeLib), lib_(std::move(lib)) {}
  // Frees the strings that ConstantValue allocated. TypeInfo objects reach the same values through
  // lib_, but they also hold this object through owner_, so it is not destroyed before them.
  ~TypeLib() override {
    for (TypeData& t : lib_->types) {
      for (Var& v : t.vars) VariantClear(&v.value);
    }
  }

  const std::shared_ptr<LibData>& Data() const { return lib_; }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(lib_->types.size()); }

  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override { return MakeInfo(index, false, info); }

  // The single place where TypeInfo objects are made, for GetTypeInfo and for references of every
  // form. The index check here is what stops a bad reference from reaching Type(), which does no
  // check of its own.
  HRESULT MakeInfo(UINT index, bool interface_view, ITypeInfo** info) {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    if (index >= lib_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    AddRef();
    *info = new TypeInfo(ComPtr<ITypeLib>(this), lib_, index, interface_view);
    return S_OK;
  }

  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    if (index >= lib_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = lib_->types[index].kind;
    return S_OK;
  }

  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    for (UINT i = 0; i < lib_->types.size(); ++i) {
      if (lib_->types[i].guid == guid) return GetTypeInfo(i, info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetLibAttr(TLIBATTR** attr) override {
    // A separate copy for the caller, given back through ReleaseTLibAttr.
    if (attr == nullptr) return E_INVALIDARG;
    *attr = new TLIBATTR(lib_->attr);
    return S_OK;
  }

  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
    if (index == -1) {
      if (name != nullptr) *name = NewBstr(lib_->name);
      if (doc != nullptr) *doc = lib_->doc.empty() ? nullptr : NewBstr(lib_->doc);
      if (help_context != nullptr) *help_context = lib_->help_context;
      if (help_file != nullptr) *help_file = lib_->help_file.empty() ? nullptr : NewBstr(lib_->help_file);
      return S_OK;
    }
    ComPtr<ITypeInfo> info;
    // Other negative indexes need no test: as a UINT, -2 is 4294967294, which fails the range
    // check in MakeInfo.
    HRESULT hr = GetTypeInfo(static_cast<UINT>(index), info.Put());
    if (FAILED(hr)) return hr;
    return info->GetDocumentation(MEMBERID_NIL, name, doc, help_context, help_file);
  }

  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  std::shared_ptr<LibData> lib_;
};

// Resolves the three forms of reference: 0x80000064 is the vtable view of type 1, 0xC8 is type 2
// in this library, and 13 is the import record at offset 12. Defined after TypeLib because it
// needs MakeInfo.
HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  // The cast holds because MakeInfo, the only creator of TypeInfo objects, passes its own TypeLib
  // as owner.
  auto* owner = static_cast<TypeLib*>(owner_.Get());
  // Tested first, as the marker bit has to be removed before the rest can be read as an entry
  // offset.
  if ((ref & kInterfaceViewBit) != 0) {
    return owner->MakeInfo((ref & ~kInterfaceViewBit) / kTypeEntrySize, true, info);
  }
  if (lib_->builtin) return owner->MakeInfo(ref / kTypeEntrySize, false, info);
  if ((ref & 1) == 0) {
    if (ref % kTypeEntrySize != 0) return TYPE_E_ELEMENTNOTFOUND;
    return owner->MakeInfo(ref / kTypeEntrySize, false, info);
  }
  const std::int32_t offset = static_cast<std::int32_t>(ref & ~1u);
  for (const auto& [at, imp] : lib_->imports) {
    if (at != offset) continue;
    ComPtr<ITypeLib> other;
    // The imported library is looked up by GUID, version and locale each time the reference is
    // followed, and nothing is cached here. A library that is not registered returns its error to
    // the caller.
    HRESULT hr = LoadRegTypeLib(imp.lib_guid, imp.major, imp.minor, imp.lcid, other.Put());
    if (FAILED(hr)) return hr;
    return other->GetTypeInfoOfGuid(imp.type_guid, info);
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

// The bytes of a type library: the file itself, or a library file's TYPELIB
// resource.
HRESULT ReadTypeLibBytes(std::u16string path, std::vector<unsigned char>* bytes) {
  WORD resource = 1;
  MappedPath mapped = MapPath(path);
  // The path is tried whole first, so an existing file whose name is only digits is preferred over
  // reading that name as a resource number.
  if (mapped.error != 0 || !mapped.exists) {
    // "file.dll\2": resource 2 of the file.
    std::size_t sep = path.rfind(u'\\');
    if (sep != std::u16string::npos && sep + 1 < path.size()) {
      std::u16string number = path.substr(sep + 1);
      // At most five digits, which keeps std::stoi within the range of int and so from throwing.
      // For "file.dll\2" the resource becomes 2 and the path is cut back to "file.dll".
      if (std::all_of(number.begin(), number.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
          number.size() < 6) {
        resource = static_cast<WORD>(std::stoi(platform::ToUtf8(number)));
        path.resize(sep);
        mapped = MapPath(path);
      }
    }
    if (mapped.error != 0 || !mapped.exists) return TYPE_E_CANTLOADLIBRARY;
  }
  std::ifstream in(mapped.host, std::ios::binary);
  if (!in) return TYPE_E_CANTLOADLIBRARY;
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A bare type library is recognized by its first four bytes, and a resource number in the path
  // plays no part then. Other files are opened as modules.
  if (file.size() >= 4 && std::memcmp(file.data(), "MSFT", 4) == 0) {
    *bytes = std::move(file);
    return S_OK;
  }
  // Opened as data only, so that the library's code does not run just to read a resource. `path`
  // no longer has the resource suffix at this point.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  if (HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(resource), u"TYPELIB")) {
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, r)));
    // Copied before FreeLibrary, since `data` points into the loaded module.
    bytes->assign(data, data + SizeofResource(module, r));
    hr = S_OK;
  }
  FreeLibrary(module);
  return hr;
}

}  // namespace

namespace typelib_internal {
// Makes a new object over the shared built-in description and hands its reference to the caller.
// `lib` must not be null.
HRESULT LoadStdoleTypeLib(ITypeLib** lib) {
  *lib = new TypeLib(BuiltinStdole());
  return S_OK;
}
}  // namespace typelib_internal

}  // namespace platform::com

using namespace platform::com;

// Reads the bytes, parses them and wraps the result. *lib is set to null at the start and filled
// only at the very end, so a failed load leaves the caller with null.
HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** lib) {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = nullptr;
  if (file == nullptr) return E_INVALIDARG;
  if (HRESULT hr = Faulted("LoadTypeLib"); FAILED(hr)) return hr;
  std::u16string path(file);
  std::vector<unsigned char> bytes;
  HRESULT hr = ReadTypeLibBytes(path, &bytes);
  if (FAILED(hr)) return hr;
  auto data = std::make_shared<LibData>();
  Reader reader(bytes);
  // `reader` refers to `bytes`, which lives to the end of this function. Damaged and unsupported
  // files are both reported as TYPE_E_UNSUPFORMAT.
  if (!reader.Parse(data.get())) return TYPE_E_UNSUPFORMAT;
  auto* object = new TypeLib(std::move(data));
  // Registration happens only on explicit request; the other kinds, REGKIND_DEFAULT included, just
  // load.
  if (kind == REGKIND_REGISTER) {
    // The path as given, as RegisterTypeLib records it.
    hr = RegisterTypeLib(object, file, nullptr);
    if (FAILED(hr)) {
      // A failed registration fails the whole call, so the only reference to the new object is
      // dropped here.
      object->Release();
      return hr;
    }
  }
  *lib = object;
  return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) { return LoadTypeLibEx(file, REGKIND_NONE, lib); }
