// The stand-in of the product's own programs (product_tool.cpp) for tests:
// installing it under a program's path, scripting what it does, and reading
// back how it was started.
//
//   ASSERT_EQ(platform::product::InstallProductToolForTesting(u"C:\\Program Files\\Vaultkeep\\Helper.exe"), 0u);
//   platform::product::ScriptProductToolForTesting(u"Helper.exe", "exit 1");
//   ... the code under test starts C:\Program Files\Vaultkeep\Helper.exe /check ...
//   EXPECT_EQ(platform::product::ProductToolStartsForTesting(),
//             (std::vector<std::string>{"C:\\Program Files\\Vaultkeep\\Helper.exe\t\"...Helper.exe\" /check"}));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform::product {

// Puts a program file at the Windows path (making its folder) that runs the
// stand-in when started; 0 or the error of writing the file or the record.
DWORD InstallProductToolForTesting(std::u16string_view windows_path);
// What a program of that image name does: "exit N" or "stay" (runs until it
// is ended); replaces what was scripted for the name before.
void ScriptProductToolForTesting(std::u16string_view image_name, const std::string& behaviour);
// One line per start, in order: image path, a tab, the command line.
std::vector<std::string> ProductToolStartsForTesting();

}  // namespace platform::product
