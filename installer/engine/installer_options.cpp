// Reading Palisor's command line.
#include "installer/engine/installer_options.h"

#include <vector>

#include "foundation/command_line.h"
#include "foundation/wide_string.h"
#include "platform/win32/processes/process.h"

namespace NorvaleInstaller {

namespace {

constexpr const char16_t* kWaitInstance = u"wait_instance";
constexpr const char16_t* kStartInstallation = u"start_installation";
constexpr const char16_t* kSilentInstallation = u"silent_installation";
constexpr const char16_t* kVerbose = u"verbose";
constexpr const char16_t* kExtractMsi = u"extract_msi";
constexpr const char16_t* kMsiFileName = u"msi_file_name";
constexpr const char16_t* kExtTrackingId = u"ext_tracking_id";
// Named here so that a command line that gives the log still parses; its
// value is read by GetRawCommandLineValue.
constexpr const char16_t* kLog = u"log";

// The value of an option given exactly once; empty otherwise.
std::u16string SingleValue(const Common::CommandLine& line, const char16_t* name) {
  std::vector<std::u16string> values = line.Values(name);
  return values.size() == 1 ? values.front() : std::u16string();
}

}  // namespace

InstallerOptions::InstallerOptions(std::u16string command_line) : command_line_(std::move(command_line)) {}

Common::Error InstallerOptions::Read() {
  namespace PP = Common::ParametrizedParser;
  try {
    auto tokens = Common::CreateTokenEnumerator(command_line_.c_str());
    PP::PrefixBuilder prefixes;
    prefixes.Add(u"-").Add(u"/");
    PP::ValueSeparatorBuilder separators;
    separators.Add(u"=").Add(u":");
    PP::KeywordsBuilder<PP::KeywordTraits> keywords;
    keywords.AddFlag(kSilentInstallation)
        .AddFlag(kWaitInstance)
        .AddFlag(kStartInstallation)
        .AddFlag(kVerbose)
        .AddFlag(kExtractMsi)
        .AddValued(kMsiFileName)
        .AddValued(kExtTrackingId)
        .AddValued(kLog);
    auto parser = PP::CreateParser(prefixes, separators, keywords);
    auto line = Common::ParseCommandLine(*tokens, *parser);
    wait_instance_ = line->HasFlag(kWaitInstance);
    start_installation_ = line->HasFlag(kStartInstallation);
    silent_installation_ = line->HasFlag(kSilentInstallation);
    verbose_ = line->HasFlag(kVerbose);
    if (line->HasFlag(kExtractMsi)) msi_file_name_ = SingleValue(*line, kMsiFileName);
    ext_tracking_id_ = SingleValue(*line, kExtTrackingId);
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

std::u16string GetRawCommandLineValue(const std::u16string& command_line, const std::u16string& key,
                                      std::size_t offset) {
  std::size_t at = command_line.find(key);
  if (at == std::u16string::npos) return {};
  std::size_t start = at + offset;
  if (start >= command_line.size()) return {};
  std::u16string value;
  if (command_line[start] == u'"') {
    std::size_t close = command_line.find(u'"', start + 1);
    if (close == std::u16string::npos) return {};
    value = command_line.substr(start + 1, close - start - 1);
  } else {
    std::size_t blank = command_line.find(u' ', start);
    value = command_line.substr(start, blank == std::u16string::npos ? std::u16string::npos : blank - start);
  }
  return Common::TrimSpaces(value);
}

std::u16string GetRawCommandLineValue(const std::u16string& key, std::size_t offset) {
  return GetRawCommandLineValue(std::u16string(GetCommandLineW()), key, offset);
}

}  // namespace NorvaleInstaller
