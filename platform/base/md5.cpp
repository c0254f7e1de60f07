// MD5 through OpenSSL's EVP interface.
#include "platform/base/md5.h"

#include <openssl/evp.h>

#include <new>

namespace platform {

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  try {
    Init();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the context has to be
    // freed here.
    EVP_MD_CTX_free(context_);
    throw;
  }
}

Md5::~Md5() { EVP_MD_CTX_free(context_); }

void Md5::Init() {
  if (EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) throw std::bad_alloc();
}

void Md5::Update(const void* bytes, std::size_t length) {
  // An empty piece does not change the digest, so bytes is not looked at and may be null.
  if (length == 0) return;
  if (EVP_DigestUpdate(context_, bytes, length) != 1) throw std::bad_alloc();
}

void Md5::Final(std::uint8_t digest[16]) {
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 16) throw std::bad_alloc();
  // A finalized context takes no more bytes until it is set up again.
  Init();
}

}  // namespace platform
