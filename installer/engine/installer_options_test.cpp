// Palisor's option table and the raw log switch.
#include "installer/engine/installer_options.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/error.h"
#include "platform/base/utf.h"

namespace NorvaleInstaller {
namespace {

TEST(InstallerOptionsTest, ReadsTheOptionTable) {
  struct Case {
    const char16_t* line;
    bool ok;
    bool silent, verbose, start, wait;
    const char16_t* msi_file_name;
    const char16_t* tracking_id;
  };
  const Case cases[] = {
      {u"Palisor.exe", true, false, false, false, false, u"", u""},
      {u"Palisor.exe /silent_installation -verbose", true, true, true, false, false, u"", u""},
      {u"Palisor.exe /start_installation -wait_instance", true, false, false, true, true, u"", u""},
      {u"Palisor.exe /SILENT_INSTALLATION", false, false, false, false, false, u"", u""},  // case counts
      {u"Palisor.exe /ext_tracking_id=abc", true, false, false, false, false, u"", u"abc"},
      {u"Palisor.exe -ext_tracking_id:abc", true, false, false, false, false, u"", u"abc"},
      {u"Palisor.exe /ext_tracking_id=abc /ext_tracking_id=def", true, false, false, false, false, u"", u""},
      {u"Palisor.exe /msi_file_name=C:\\x.msi", true, false, false, false, false, u"", u""},
      {u"Palisor.exe /extract_msi /msi_file_name=\"C:\\a b\\x.msi\"", true, false, false, false, false,
       u"C:\\a b\\x.msi", u""},
      {u"Palisor.exe /verbose=1", false, false, false, false, false, u"", u""},   // a flag with a value
      {u"Palisor.exe /ext_tracking_id", false, false, false, false, false, u"", u""},  // a value missing
      {u"Palisor.exe /unknown", false, false, false, false, false, u"", u""},
      {u"Palisor.exe /silent_installation \"open", false, false, false, false, false, u"", u""},
      // The log switch is an option of the table, so the others still read.
      {u"Palisor.exe /silent_installation /log:\"C:\\logs\\msi.log\"", true, true, false, false, false, u"", u""},
      {u"Palisor.exe free words /verbose", true, false, true, false, false, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.line));
    InstallerOptions options(c.line);
    Common::Error error = options.Read();
    EXPECT_EQ(!error, c.ok);
    if (!c.ok) {
      EXPECT_EQ(error.GetCode(), Common::kErrorCommandLineParse);
    }
    EXPECT_EQ(options.GetSilentInstallation(), c.silent);
    EXPECT_EQ(options.GetVerbose(), c.verbose);
    EXPECT_EQ(options.GetStartInstallation(), c.start);
    EXPECT_EQ(options.GetWaitInstance(), c.wait);
    EXPECT_EQ(options.GetMsiFileName(), c.msi_file_name);
    EXPECT_EQ(options.GetExtTrackingId(), c.tracking_id);
    EXPECT_EQ(options.GetCommandLine(), c.line);
  }
}

TEST(InstallerOptionsTest, RawLogSwitch) {
  struct Case {
    const char16_t* line;
    const char16_t* value;
  };
  const Case cases[] = {
      {u"Palisor.exe /log:C:\\logs\\msi.log /verbose", u"C:\\logs\\msi.log"},
      {u"Palisor.exe /log:\"C:\\my logs\\msi.log\" /verbose", u"C:\\my logs\\msi.log"},
      {u"Palisor.exe /log:\" C:\\padded.log \"", u"C:\\padded.log"},
      {u"Palisor.exe /log:\"C:\\open.log", u""},
      {u"Palisor.exe /log:", u""},
      {u"Palisor.exe /verbose", u""},
      {u"Palisor.exe /LOG:C:\\x.log", u""},  // the key's case counts
      {u"Palisor.exe /log:a.log /log:b.log", u"a.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.line));
    EXPECT_EQ(GetRawCommandLineValue(c.line, u"/log:", 5), c.value);
  }
}

}  // namespace
}  // namespace NorvaleInstaller
