// What Palisor's tests read of the simulated machine's installed products,
// and the sample package built again in another version. Its users define
// PYTHON3_PATH, SAMPLE_PACKAGE_TOOL, MSIBUILD_PATH and GCAB_PATH.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/msi_types.h"

namespace NorvaleInstaller::testing {

// The installed product's version text; "<none>" when it is not installed.
inline std::string InstalledVersion(const std::u16string& code) {
  platform::msi::InstalledProductRecord record;
  if (platform::msi::ReadInstalledProduct(code, &record) != 0) return "<none>";
  const std::u16string* version = record.Property(u"VersionString");
  return version != nullptr ? platform::ToUtf8(*version) : "<no version>";
}

// The names of the product's locally installed features.
inline std::vector<std::string> InstalledLocalFeatures(const std::u16string& code) {
  platform::msi::InstalledProductRecord record;
  std::vector<std::string> names;
  if (platform::msi::ReadInstalledProduct(code, &record) != 0) return names;
  for (const auto& f : record.features) {
    if (f.state == INSTALLSTATE_LOCAL) names.push_back(platform::ToUtf8(f.name));
  }
  return names;
}

// Builds the sample package of this version and product code, as the build
// makes it, into `folder`; the package's host path.
inline std::string BuildSamplePackage(const std::string& folder, const std::string& version,
                                      const std::string& code) {
  std::filesystem::create_directories(folder);
  const std::string package = folder + "/QuillonHarborlineOEM.msi";
  const std::string command = std::string(PYTHON3_PATH) + " '" + SAMPLE_PACKAGE_TOOL + "' --msibuild " +
                              MSIBUILD_PATH + " --gcab " + GCAB_PATH + " --out '" + package + "' --version " +
                              version + " --product-code '" + code + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return package;
}

}  // namespace NorvaleInstaller::testing
