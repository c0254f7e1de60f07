// A small program that starts like Palisor does, then prints one catalogue
// text and the resource strings named on its command line, so tests can run
// it beside (or with) a resource package of their choosing.
#include <cstdio>

#include "foundation/message_catalogue.h"
#include "platform/base/utf.h"
#include "startup/resource_xml.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
  const char16_t* text = Common::CatalogueText(Common::TextId::FileEndReached);
  std::printf("%s\n", text != nullptr ? platform::ToUtf8(text).c_str() : "(none)");
  for (int i = 1; i < argc; ++i) {
    const char16_t* value = GetResourceString(argv[i]);
    std::printf("%s=%s\n", argv[i], value != nullptr ? platform::ToUtf8(value).c_str() : "(none)");
  }
  return 0;
}
