// The sync agent's library, Mossbridge.dll, as the programs bind it: the
// entry points they call and their types. This machine's Mossbridge.dll is
// a stand-in that signs in and gives public links from a script a test
// writes, `$PLATFORM_ROOT/product/mossbridge.txt`, one rule per line, fields
// separated by tabs, texts in UTF-8:
//
//   login      <user> <password>              the credentials it accepts
//   link       <box> <file|folder> <path> <link>   an item and its public link
//   fail       <Login|GetPublicLink> network   that call fails as the network would
//
// Without a script every sign-in is refused.
//
//   Mossbridge::Session session = 0;
//   Common::Error error = login(user, password, session);
//   if (!error) error = get_public_link(session, box, path, is_file, link);
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"

namespace Mossbridge {

// What Login answers and GetPublicLink takes; never 0 once signed in.
using Session = std::uint32_t;

// The exported names and their types; every call answers an empty error on
// success.
inline constexpr char kLoginName[] = "Login";
using LoginFunction = Common::Error (*)(const std::u16string& user, const std::u16string& password,
                                        Session& session);
inline constexpr char kGetPublicLinkName[] = "GetPublicLink";
using GetPublicLinkFunction = Common::Error (*)(Session session, const std::u16string& box,
                                                const std::u16string& path, const bool& is_file,
                                                std::u16string& link);

// The errors of the stand-in (its own module); each carries a text.
inline constexpr std::uint32_t kErrorModule = 0x0233;
inline constexpr std::uint32_t kErrorLoginRefused = Common::MakeErrorCode(kErrorModule, 1);
inline constexpr std::uint32_t kErrorItemNotFound = Common::MakeErrorCode(kErrorModule, 2);
inline constexpr std::uint32_t kErrorNetwork = Common::MakeErrorCode(kErrorModule, 3);
inline constexpr std::uint32_t kErrorNotSignedIn = Common::MakeErrorCode(kErrorModule, 4);

}  // namespace Mossbridge
