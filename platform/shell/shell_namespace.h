// The shell namespace: folders of the desktop, the computer with its drives,
// the network with its servers and shares, the user's documents and every
// file-system folder below them, as IShellFolder objects that hand out
// item-identifier lists.
//
//   IShellFolder* desktop = nullptr;
//   SHGetDesktopFolder(&desktop);
//   LPITEMIDLIST list = nullptr;
//   desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(u"C:\\Data"), nullptr, &list, nullptr);
//   IShellFolder* data = nullptr;
//   desktop->BindToObject(list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&data));
//   IEnumIDList* items = nullptr;
//   data->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items);
//
// An item-identifier list is a run of items, each opening with its 16-bit
// size (the size field included), ended by a 16-bit zero; the empty list is
// the desktop. Lists that a call hands out come from the shell's allocator
// (SHGetMalloc) and are freed with it. The items of this namespace are:
//   the computer, the network and the documents, children of the desktop
//     (type 0x1F and the class identifier), and any class a CLSID parsing
//     name "::{...}" names whose object answers IShellFolder;
//   a drive of the computer (type 0x2F, "C:\" in ASCII);
//   a server of the network (type 0x42, its name) and a share of a server
//     (type 0xC3, its name);
//   a folder or file (types 0x31 and 0x32: its attribute bits, then its
//     name), below a drive, a share, the documents or the desktop's own
//     folder.
// Servers are the folders of the system root's "unc" folder and shares the
// folders in them, as the network stand-in (network.h) keeps them; a server
// or share whose script wants credentials is listed only once connected
// (E_ACCESSDENIED before).
//
// Parsing names (SHGDN_FORPARSING) are full paths ("C:\Data\f.txt",
// "\\SRV\share"), the server's "\\SRV", and for the virtual folders their
// class's "::{...}" text; in-folder names are the entry's own name. The
// desktop's own parsing name is the desktop folder's path, and the path of
// the desktop list (SHGetPathFromIDListW) that folder's.
//
// Folders answer IShellFolder2: GetDetailsEx gives an item's find data as
// 592 bytes (VT_ARRAY | VT_UI1) for the column {28636AA6-...}, 0, and its
// size (VT_UI8) for {B725F130-...}, 12.
#pragma once

#include "platform/com/com.h"
#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/window_types.h"
#include "platform/win32/modules/shell_file_info.h"

struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

inline constexpr UINT STRRET_WSTR = 0;
inline constexpr UINT STRRET_OFFSET = 1;
inline constexpr UINT STRRET_CSTR = 2;
struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[260];
  };
};

struct SHCOLUMNID {
  GUID fmtid;
  DWORD pid;
};

inline constexpr DWORD SHCONTF_FOLDERS = 0x20;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x40;
inline constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x80;

inline constexpr DWORD SHGDN_NORMAL = 0x0;
inline constexpr DWORD SHGDN_INFOLDER = 0x1;
inline constexpr DWORD SHGDN_FOREDITING = 0x1000;
inline constexpr DWORD SHGDN_FORADDRESSBAR = 0x4000;
inline constexpr DWORD SHGDN_FORPARSING = 0x8000;

// The SFGAO_ attribute flags are those of shell_file_info.h.

inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellFolder2 = {0x93F2F68C, 0x1D1B, 0x11D3, {0xA3, 0x0E, 0x00, 0xC0, 0x4F, 0x79, 0xAB, 0xD1}};
inline constexpr IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistFolder = {0x000214EA, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_MyComputer = {0x20D04FE0, 0x3AEA, 0x1069, {0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};
inline constexpr CLSID CLSID_NetworkPlaces = {0x208D2C60, 0x3AEA, 0x1069, {0xA2, 0xD7, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};
inline constexpr CLSID CLSID_NetworkExplorerFolder = {0xF02C1A0D, 0xBE21, 0x4350, {0x88, 0xB0, 0x73, 0x67, 0xFC, 0x96, 0xEF, 0x3C}};
inline constexpr CLSID CLSID_MyDocuments = {0x450D8FBA, 0xAD25, 0x11D0, {0x98, 0xA8, 0x08, 0x00, 0x36, 0x1B, 0x11, 0x03}};
// Columns of GetDetailsEx.
inline constexpr GUID PSGUID_SHELLDETAILS = {0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
inline constexpr DWORD PID_FINDDATA = 0;
inline constexpr GUID FMTID_Storage = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
inline constexpr DWORD PID_STG_SIZE = 12;

struct IBindCtx;

struct IMalloc : IUnknown {
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void* Realloc(void* block, SIZE_T size) = 0;
  virtual void Free(void* block) = 0;
  virtual SIZE_T GetSize(void* block) = 0;
  virtual int DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;
};

struct IEnumIDList : IUnknown {
  // S_OK when `count` items were given, S_FALSE when fewer (none at the end).
  virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** copy) = 0;
};

// Slots in Windows' order: 3 ParseDisplayName ... 11 GetDisplayNameOf.
struct IShellFolder : IUnknown {
  virtual HRESULT ParseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, LPITEMIDLIST* list,
                                   ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** items) = 0;
  virtual HRESULT BindToObject(LPCITEMIDLIST list, IBindCtx* bind, REFIID iid, void** object) = 0;
  virtual HRESULT BindToStorage(LPCITEMIDLIST list, IBindCtx* bind, REFIID iid, void** object) = 0;
  // The low 16 bits of a success code: negative, 0 or positive as the first
  // item sorts before, with or after the second.
  virtual HRESULT CompareIDs(LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b) = 0;
  virtual HRESULT CreateViewObject(HWND owner, REFIID iid, void** object) = 0;
  virtual HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) = 0;
  virtual HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* items, REFIID iid, UINT* reserved,
                                void** object) = 0;
  virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) = 0;
  virtual HRESULT SetNameOf(HWND owner, LPCITEMIDLIST item, LPCWSTR name, DWORD flags, LPITEMIDLIST* out) = 0;
};

struct IShellFolder2 : IShellFolder {
  virtual HRESULT GetDefaultSearchGUID(GUID* guid) = 0;
  virtual HRESULT EnumSearches(IUnknown** searches) = 0;
  virtual HRESULT GetDefaultColumn(DWORD reserved, ULONG* sort, ULONG* display) = 0;
  virtual HRESULT GetDefaultColumnState(UINT column, DWORD* state) = 0;
  virtual HRESULT GetDetailsEx(LPCITEMIDLIST item, const SHCOLUMNID* column, VARIANT* value) = 0;
  virtual HRESULT GetDetailsOf(LPCITEMIDLIST item, UINT column, void* details) = 0;
  virtual HRESULT MapColumnToSCID(UINT column, SHCOLUMNID* id) = 0;
};

// How a folder of another class learns where it stands.
struct IPersistFolder : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  virtual HRESULT Initialize(LPCITEMIDLIST list) = 0;
};

// The link calls programs of this system make; the layer itself keeps no
// shell links (no class answers CLSID_ShellLink).
struct IPersistFile : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  virtual HRESULT Load(LPCOLESTR file_name, DWORD mode) = 0;
};
struct IShellLinkW : IUnknown {
  virtual HRESULT GetPath(LPWSTR file, int size, WIN32_FIND_DATAW* data, DWORD flags) = 0;
  virtual HRESULT GetIDList(LPITEMIDLIST* list) = 0;
  virtual HRESULT Resolve(HWND owner, DWORD flags) = 0;
};
struct IShellLinkA : IUnknown {
  virtual HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) = 0;
  virtual HRESULT GetIDList(LPITEMIDLIST* list) = 0;
  virtual HRESULT Resolve(HWND owner, DWORD flags) = 0;
};

HRESULT WINAPI SHGetMalloc(IMalloc** allocator);
HRESULT WINAPI SHGetDesktopFolder(IShellFolder** desktop);
// The file-system path of an absolute list (MAX_PATH characters): a drive,
// share or folder path, the documents folder, the desktop folder for the
// empty list. FALSE for a virtual folder (the computer, the network, a
// server).
BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);
// As the wide form, the path in the ANSI code page (260 bytes at most).
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);
// Byte-for-byte equality of two absolute lists (shell32 ordinal 21).
BOOL WINAPI ILIsEqual(LPCITEMIDLIST a, LPCITEMIDLIST b);

namespace platform::shell {

// The bytes of a list, its terminator included.
std::size_t ListSize(LPCITEMIDLIST list);
// A copy from the shell's allocator (null when it cannot be made).
LPITEMIDLIST CloneList(LPCITEMIDLIST list);
// `a` followed by `b`, from the shell's allocator.
LPITEMIDLIST CombineLists(LPCITEMIDLIST a, LPCITEMIDLIST b);
// The list of a file-system folder's entry, which need not exist (yet or
// any more), from the shell's allocator.
LPITEMIDLIST ChildList(LPCITEMIDLIST folder, const std::u16string& name, bool directory);
// The list of a parsing name from the desktop ("C:\x", "\\SRV\share",
// "::{...}"), from the shell's allocator; null with the HRESULT in *result.
LPITEMIDLIST ListOfParsingName(const std::u16string& name, HRESULT* result);
// The full parsing name of an absolute list (the desktop folder's path for
// the empty list); false for a list no folder here knows.
bool ParsingNameOf(LPCITEMIDLIST list, std::u16string* name);
// The file-system folder of an absolute list ("C:\x\" with its separator),
// empty for a virtual one.
std::u16string FileSystemPathOf(LPCITEMIDLIST list);

}  // namespace platform::shell
