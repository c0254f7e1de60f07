// The MD5 message digest (RFC 1321), fed in pieces.
//
//   Common::Md5 md5;
//   md5.Init();
//   md5.Update(data, size);
//   std::uint8_t digest[16];
//   md5.Final(digest);  // also clears the state
//
// The foundation's name for the platform's one MD5 (platform/base/md5.h),
// which the installer's file hash shares.
#pragma once

#include "platform/base/md5.h"

namespace Common {

using Md5 = platform::Md5;

}  // namespace Common
