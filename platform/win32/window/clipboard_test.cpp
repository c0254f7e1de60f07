// Tests of the clipboard and the movable global memory it takes: the rules
// of opening, owning and filling it, text synthesis, and the clipboard
// shared with a second process.
#include "platform/win32/window/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/window/window.h"

namespace platform {
namespace {

// Copies the bytes into a new movable block and hands back its handle. The lock taken for the copy
// is undone at once, so the block reaches a test with no lock left on it. The caller owns it until
// SetClipboardData accepts it.
HGLOBAL Block(const void* bytes, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(block), bytes, size);
  GlobalUnlock(block);
  return block;
}
// The size is in bytes and takes in the terminator: u"x" gives (1 + 1) * 2 = 4, the size the
// ownership test later reads back.
HGLOBAL WideBlock(const std::u16string& text) { return Block(text.c_str(), (text.size() + 1) * sizeof(char16_t)); }
// The terminator is counted here too, so "kept" makes a block of 5 bytes.
HGLOBAL NarrowBlock(const std::string& text) { return Block(text.c_str(), text.size() + 1); }

// The length comes from GlobalSize and not from a terminator, so zero bytes inside and at the end
// are compared as well. The bytes are copied before the unlock, and the string stays valid after
// the block has gone.
std::string BytesOf(HANDLE block) {
  const void* data = GlobalLock(block);
  std::string bytes(static_cast<const char*>(data), GlobalSize(block));
  GlobalUnlock(block);
  return bytes;
}

class ClipboardTest : public testing::PlatformTest {
 protected:
  // Some tests end with the clipboard open, and a failed ASSERT can leave it so; closing it here
  // keeps that from reaching the next test. The result is ignored because the call fails when
  // nothing is open.
  void TearDown() override {
    CloseClipboard();
    ClearFaultsForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(ClipboardTest, MovableBlocksCountTheirLocksAndFixedBlocksAreTheirAddress) {
  // GHND asks for a movable block filled with zeros, which is why five zero bytes are expected
  // below.
  HGLOBAL movable = GlobalAlloc(GHND, 5);
  ASSERT_NE(movable, nullptr);
  void* first = GlobalLock(movable);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, movable) << "a movable block's handle is no address";
  EXPECT_EQ(std::string(static_cast<char*>(first), 5), std::string(5, '\0'));
  // The second lock gives the same address and raises the count to 2. The unlocks then go 2 to 1
  // (TRUE), 1 to 0 (FALSE with ERROR_SUCCESS), and a third finds nothing to undo (FALSE with
  // ERROR_NOT_LOCKED), so only the last error tells the two FALSE answers apart.
  EXPECT_EQ(GlobalLock(movable), first);
  EXPECT_TRUE(GlobalUnlock(movable)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(movable));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "now unlocked";
  EXPECT_FALSE(GlobalUnlock(movable));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalSize(movable), 5u);
  // GlobalFree answers null for success and the handle itself for failure, as the second call on
  // the same handle shows.
  EXPECT_EQ(GlobalFree(movable), nullptr);
  EXPECT_EQ(GlobalSize(movable), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalLock(movable), nullptr);
  EXPECT_EQ(GlobalFree(movable), movable) << "freed already";

  HGLOBAL fixed = GlobalAlloc(GPTR, 3);
  EXPECT_EQ(GlobalLock(fixed), fixed);
  EXPECT_FALSE(GlobalUnlock(fixed));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GlobalSize(fixed), 3u);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
}

TEST_F(ClipboardTest, OnlyTheOpenerThatEmptiedItMayFillIt) {
  // Not open at all.
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  // The same block is offered in each refused attempt below. A refusal leaves it with the test, so
  // it can still be handed over once the window owns the clipboard.
  HGLOBAL block = WideBlock(u"x");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(OpenClipboard(reinterpret_cast<HWND>(0x7777)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // Opened without a window: emptying leaves no owner to fill it.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(CloseClipboard());

  // Opened with a window but not emptied: that window is not the owner.
  ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(EmptyClipboard());

  // Another thread can neither open it nor use it meanwhile.
  std::thread([&] {
    // The window is the one that already holds the clipboard open, so the refusal goes by thread
    // and not by window. Emptying fails differently, with "not open", because this thread never
    // opened it.
    EXPECT_FALSE(OpenClipboard(GetDesktopWindow()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  }).join();

  // On Windows a null handle promises the data for later; here that is answered as not
  // implemented.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, reinterpret_cast<HANDLE>(0x12345)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Success returns the handle passed in. From here on the block is the clipboard's, and the test
  // must not free it.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  HANDLE lent = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(lent, nullptr);
  EXPECT_NE(lent, block);
  // The letter is 78 00 in little-endian order, followed by the two-byte terminator. The explicit
  // length 4 keeps the zeros in the expected string.
  EXPECT_EQ(BytesOf(lent), std::string("x\0\0\0", 4));
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GlobalSize(lent), 0u) << "a block the clipboard lent goes when it is closed";
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "no open clipboard needed";
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);

  // The next emptying frees the block the clipboard took.
  EXPECT_EQ(GlobalSize(block), 4u);
  ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "absent, not failed";
}

TEST_F(ClipboardTest, EachTextFormatIsSynthesisedFromTheOtherByTheAnsiCodePage) {
  struct Case {
    const char* what;
    UINT set;
    std::string bytes;
    UINT read;
    std::string expected;
  } cases[] = {
      {"narrow to wide", CF_TEXT, std::string("caf\xE9 \x80", 7), CF_UNICODETEXT,
       std::string("c\0a\0f\0\xE9\0 \0\xAC\x20\0\0", 14)},
      {"wide to narrow", CF_UNICODETEXT, std::string("\xAC\x20 \0\x41\x04\0\0", 8), CF_TEXT,
       std::string("\x80 ?\0", 4)},
      {"a format without text", 0xC123, std::string("raw", 3), CF_TEXT, ""},
  };
  // In the first row 0x80 becomes U+20AC, stored as AC 20, and 7 narrow bytes become 14. In the
  // second, U+0441 has no narrow counterpart and turns into a question mark.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
    // Emptying makes the window the owner and drops the previous row's data, so the format read
    // can only stem from this row.
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(c.set, Block(c.bytes.data(), c.bytes.size())), nullptr);
    // An empty expectation stands for a format that is not available; the handle is then null and
    // BytesOf is not called on it.
    EXPECT_EQ(IsClipboardFormatAvailable(c.read), c.expected.empty() ? FALSE : TRUE);
    HANDLE got = GetClipboardData(c.read);
    EXPECT_EQ(got != nullptr ? BytesOf(got) : "", c.expected);
    EXPECT_EQ(BytesOf(GetClipboardData(c.set)), c.bytes) << "the format set stays as it was";
    ASSERT_TRUE(CloseClipboard());
  }
}

TEST_F(ClipboardTest, AFailedSettingLeavesTheBlockWithTheCaller) {
  ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL block = NarrowBlock("kept");
  // The clipboard is open and emptied by its owner, so the injected error is the one reason for
  // the call to fail.
  ScopedFault fault("SetClipboardData", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  // Emptying frees what the clipboard has taken. The block keeps its 5 bytes, which proves it was
  // never taken.
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GlobalSize(block), 5u) << "not the clipboard's to free";
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST_F(ClipboardTest, TheClipboardIsOneForAllProcesses) {
  {
    testing::ProbeProcess other(CLIPBOARD_PROBE_PATH);
    ASSERT_EQ(other.Ask("open"), "ok");
    EXPECT_FALSE(OpenClipboard(GetDesktopWindow())) << "held open by the other process";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(other.Ask("empty"), "ok");
    // The literal is split before the "e" because that letter is a hex digit and would be read as
    // part of the \x9F escape.
    ASSERT_EQ(other.Ask("set-text gr\xC3\xBC\xC3\x9F" "e"), "ok");
    ASSERT_EQ(other.Ask("close"), "ok");
    EXPECT_EQ(other.Finish(), 0);
  }
  // What it left outlives it.
  ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
  HANDLE text = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(text))), u"gr\u00FC\u00DFe");
  GlobalUnlock(text);
  // Emptying passes the ownership from the other process to this one's window, which the refusal
  // of the reader's set-text depends on.
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, WideBlock(u"back")), nullptr);
  ASSERT_TRUE(CloseClipboard());

  testing::ProbeProcess reader(CLIPBOARD_PROBE_PATH);
  // 1418 is ERROR_CLIPBOARD_NOT_OPEN, which the probe prints as a decimal number.
  EXPECT_EQ(reader.Ask("get-text"), "fail 1418") << "not open";
  ASSERT_EQ(reader.Ask("open"), "ok");
  EXPECT_EQ(reader.Ask("get-text"), "text back");
  EXPECT_EQ(reader.Ask("set-text no"), "fail 1418") << "opened by it, owned by this process's window";
  // The reader is ended without a "close", so only its death can release the clipboard for the
  // call below.
  reader.Kill();
  EXPECT_TRUE(OpenClipboard(GetDesktopWindow())) << "a holder that dies lets go";
}

}  // namespace
}  // namespace platform
