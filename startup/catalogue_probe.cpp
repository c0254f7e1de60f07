// A small program that starts like Palisor does and prints one catalogue text,
// so tests can run a built program beside a catalogue of their choosing.
#include <cstdio>

#include "foundation/message_catalogue.h"
#include "platform/base/utf.h"
#include "startup/startup_list.h"

int main() {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
  const char16_t* text = Common::CatalogueText(Common::TextId::FileEndReached);
  std::printf("%s\n", text != nullptr ? platform::ToUtf8(text).c_str() : "(none)");
  return 0;
}
