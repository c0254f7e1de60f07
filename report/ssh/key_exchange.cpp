// The key exchange of the SSH session: algorithm choice, Diffie-Hellman
// over Oakley group 2, host-key signature checks and key derivation.
#include "report/ssh/key_exchange.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "foundation/random_bytes.h"
#include "report/ssh/session.h"

namespace SSH {

// ChooseAlgorithm returns positions in these tables and algorithms_ keeps them, so the tables'
// order is part of the protocol logic.
const char* const kKexNames[1] = {"diffie-hellman-group1-sha1"};
// The positions are fixed elsewhere: Session::Start stores 0 for a pinned ssh-dss key and 1 for
// ssh-rsa, and OnKexDhReply picks VerifyRsa when the position is 1. Reordering the names would
// break both.
const char* const kHostKeyNames[2] = {"ssh-dss", "ssh-rsa"};
const char* const kCompressionNames[1] = {"none"};

namespace {

// These deleters let the functions below return early at a failed step without leaking OpenSSL
// objects.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// A public key made from named big numbers ("n", "e" or "p", "q", "g",
// "pub").
Pkey PublicKey(const char* type, const char* const* names, const BIGNUM* const* numbers, int count) {
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  bool ok = true;
  // names[i] belongs to numbers[i]; the first push that fails ends the loop and no parameters are
  // built.
  for (int i = 0; i < count && ok; ++i) ok = OSSL_PARAM_BLD_push_BN(builder, names[i], numbers[i]) == 1;
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
  OSSL_PARAM_BLD_free(builder);
  if (params == nullptr) return nullptr;
  EVP_PKEY* key = nullptr;
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  OSSL_PARAM_free(params);
  return Pkey(key);
}

// Verifies a signature of the SHA-1 digest D; only OpenSSL's answer 1
// passes.
bool VerifyDigest(EVP_PKEY* key, bool rsa, const std::uint8_t* signature, std::size_t signature_length,
                  const std::uint8_t* digest) {
  PkeyContext context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1) return false;
  // Only RSA signatures carry padding; for a DSA key this step must be skipped.
  if (rsa && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) return false;
  // Naming SHA-1 tells OpenSSL that the input is already a digest, of 20 bytes, and for RSA which
  // digest identifier the padding must contain.
  if (EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) != 1) return false;
  return EVP_PKEY_verify(context.get(), signature, signature_length, digest, 20) == 1;
}

// The key blob holds its type, then e, then n; the signature blob holds its type and one string
// with the raw RSA signature. The type strings are only stepped over here, since OnKexDhReply has
// compared both with the chosen algorithm.
bool VerifyRsa(const std::string& key_blob, const std::string& signature_blob, const std::uint8_t* digest) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(key_blob.data());
  const std::uint8_t* end = at + key_blob.size();
  std::string type;
  Bignum e, n;
  if (!GetString(&type, &at, end) || !GetMpint(&e, &at, end) || !GetMpint(&n, &at, end)) return false;
  // The blob gives e before n, but the order here is free as long as names and numbers match
  // position by position.
  const char* const names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};
  const BIGNUM* const numbers[] = {n.get(), e.get()};
  Pkey key = PublicKey("RSA", names, numbers, 2);
  if (!key) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(signature_blob.data());
  const std::uint8_t* s_end = s + signature_blob.size();
  std::string signature;
  if (!GetString(&type, &s, s_end) || !GetString(&signature, &s, s_end)) return false;
  return VerifyDigest(key.get(), true, reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size(),
                      digest);
}

// The key blob holds its type, then p, q, g and the public value y. The signature arrives as bare
// r and s and must be turned into DER, the form in which EVP_PKEY_verify takes a DSA signature.
bool VerifyDss(const std::string& key_blob, const std::string& signature_blob, const std::uint8_t* digest) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(key_blob.data());
  const std::uint8_t* end = at + key_blob.size();
  std::string type;
  Bignum p, q, g, y;
  if (!GetString(&type, &at, end) || !GetMpint(&p, &at, end) || !GetMpint(&q, &at, end) ||
      !GetMpint(&g, &at, end) || !GetMpint(&y, &at, end)) {
    return false;
  }
  const char* const names[] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                               OSSL_PKEY_PARAM_PUB_KEY};
  const BIGNUM* const numbers[] = {p.get(), q.get(), g.get(), y.get()};
  Pkey key = PublicKey("DSA", names, numbers, 4);
  if (!key) return false;
  // The signature blob: its type string, then uint32 40 and r and s as two
  // 20-byte numbers.
  const auto* s = reinterpret_cast<const std::uint8_t*>(signature_blob.data());
  const std::uint8_t* s_end = s + signature_blob.size();
  if (!GetString(&type, &s, s_end)) return false;
  // At least 44 bytes must remain: 4 for the length and 40 for r and s. The size test comes first
  // so that ReadUint32 stays inside the blob.
  if (s_end - s <= 43 || ReadUint32(s) != 40) return false;
  s += 4;
  BIGNUM* r = BN_bin2bn(s, 20, nullptr);
  BIGNUM* sv = BN_bin2bn(s + 20, 20, nullptr);
  DSA_SIG* sig = DSA_SIG_new();
  // DSA_SIG_set0 takes ownership of r and sv only when it succeeds. Until then each is freed on
  // its own, as in this branch; afterwards DSA_SIG_free releases them too.
  if (r == nullptr || sv == nullptr || sig == nullptr || DSA_SIG_set0(sig, r, sv) != 1) {
    BN_free(r);
    BN_free(sv);
    DSA_SIG_free(sig);
    return false;
  }
  // A null pointer makes i2d_DSA_SIG allocate the buffer itself, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int der_length = i2d_DSA_SIG(sig, &der);
  DSA_SIG_free(sig);
  if (der_length <= 0) return false;
  bool ok = VerifyDigest(key.get(), false, der, static_cast<std::size_t>(der_length), digest);
  OPENSSL_free(der);
  return ok;
}

}  // namespace

// Prepares everything the client needs before the server's reply: the hash context, the group
// prime, the secret x and e = 2^x mod p. A failed step returns null, and the destructor then frees
// whatever was already made.
std::unique_ptr<KexContext> KexContext::Create() {
  std::unique_ptr<KexContext> kex(new KexContext);
  kex->context_ = BN_CTX_new();
  kex->hash_ = EVP_MD_CTX_new();
  if (kex->context_ == nullptr || kex->hash_ == nullptr || EVP_DigestInit_ex(kex->hash_, EVP_sha1(), nullptr) != 1) {
    return nullptr;
  }
  kex->p_.reset(BN_get_rfc2409_prime_1024(nullptr));
  std::uint8_t random[128];
  if (!kex->p_ || !Common::GenerateRandomBytes(random, sizeof random, true)) return nullptr;
  // Clearing the top bit keeps x below 2^1023. The limit s computed below is (p - 1) / 2 - 2, more
  // than half of that, so a single subtraction is enough to bring x under s.
  random[0] &= 0x7F;
  kex->x_.reset(BN_bin2bn(random, sizeof random, nullptr));
  OPENSSL_cleanse(random, sizeof random);
  Bignum s(BN_new());
  Bignum two(BN_new());
  kex->e_.reset(BN_new());
  // p is odd, so the shift gives (p - 1) / 2; taking off 2 more leaves room for the 2 added to x
  // at the end. The reduced x is 0 to s - 1, which becomes 2 to s + 1.
  if (!kex->x_ || !s || !two || !kex->e_ || BN_rshift1(s.get(), kex->p_.get()) != 1 ||
      BN_sub_word(s.get(), 2) != 1 || BN_set_word(two.get(), 2) != 1) {
    return nullptr;
  }
  // x lies between 2 and (p - 1) / 2 - 1.
  if (BN_cmp(kex->x_.get(), s.get()) >= 0 && BN_sub(kex->x_.get(), kex->x_.get(), s.get()) != 1) return nullptr;
  if (BN_add_word(kex->x_.get(), 2) != 1) return nullptr;
  if (BN_mod_exp(kex->e_.get(), two.get(), kex->x_.get(), kex->p_.get(), kex->context_) != 1) return nullptr;
  return kex;
}

KexContext::~KexContext() {
  BN_CTX_free(context_);
  EVP_MD_CTX_free(hash_);
}

// The length prefix keeps neighbouring strings apart in the hash: "abc" goes in as 00 00 00 03 61
// 62 63. The order of calls matters, because the server hashes the same fields in the same order
// and signs the result.
void KexContext::HashString(const void* bytes, std::size_t length) {
  std::uint8_t size[4];
  WriteUint32(size, static_cast<std::uint32_t>(length));
  EVP_DigestUpdate(hash_, size, 4);
  EVP_DigestUpdate(hash_, bytes, length);
}

void KexContext::HashMpint(const BIGNUM* number) {
  // PutMpint with a null output only returns the encoded size; the second call writes the bytes.
  std::vector<std::uint8_t> bytes(PutMpint(nullptr, number));
  std::uint8_t* at = bytes.data();
  PutMpint(&at, number);
  EVP_DigestUpdate(hash_, bytes.data(), bytes.size());
  // K passes through this buffer as well, so it is wiped before the memory is released.
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Must come after both identifications, both KEXINIT payloads and the host key blob have been
// hashed, because e, f and K are the last fields of H. It ends the hash, so one context serves one
// exchange.
bool KexContext::Finish(const BIGNUM* f) {
  Bignum p_minus_one(BN_dup(p_.get()));
  if (!p_minus_one || BN_sub_word(p_minus_one.get(), 1) != 1) return false;
  // A value of 1 or p - 1 (or outside the group) would force a known shared
  // secret.
  if (BN_is_negative(f) || BN_cmp(f, BN_value_one()) <= 0 || BN_cmp(f, p_minus_one.get()) >= 0) return false;
  // A copy is kept, so f_ does not depend on the caller's number.
  f_.reset(BN_dup(f));
  k_.reset(BN_new());
  if (!f_ || !k_ || BN_mod_exp(k_.get(), f_.get(), x_.get(), p_.get(), context_) != 1) return false;
  HashMpint(e_.get());
  HashMpint(f_.get());
  HashMpint(k_.get());
  unsigned int length = 0;
  return EVP_DigestFinal_ex(hash_, h_, &length) == 1 && length == 20;
}

// Ends the exchange and gives back the send lock that OnKexInit took. It runs after a completed
// exchange and again from EndOfLoop; kex_running_ is read and cleared under the state lock, so the
// lock is left once however often this is called. It must run on the receive thread, which entered
// the lock.
void Session::DropKeyExchange() {
  bool held = false;
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    held = kex_running_;
    kex_running_ = false;
  }
  kex_.reset();
  if (held) {
    // Outside an exchange the server may stay silent for as long as it likes, so the receive limit
    // is lifted before other senders may go on.
    socket_->SetReceiveTimeout(WSA_INFINITE);
    send_lock_.Leave();
  }
}

// Answers the server's KEXINIT, both for the first exchange and for a later one the server starts.
// It settles the algorithms, takes the send lock, then sends the client's KEXINIT and KEXDH_INIT.
// The lock stays held on return; OnKexDhReply, or EndOfLoop after a failure, releases it through
// DropKeyExchange.
int Session::OnKexInit(const PacketBuffer& packet) {
  const std::uint8_t* start = packet.payload();
  const std::uint8_t* end = start + packet.payload_length();
  const std::uint8_t* at = start + 1;
  // The message number is followed by 16 random bytes, which matter only as part of the hashed
  // payload.
  if (end - at < 16) return kFatal;
  at += 16;
  std::string lists[10];
  for (std::string& list : lists) {
    if (!GetString(&list, &at, end)) return kFatal;
  }
  // A boolean and a uint32 must still follow the ten lists.
  if (end - at < 5) return kFatal;

  if (algorithms_[kHostKey] == -1) {
    algorithms_[kHostKey] = ChooseAlgorithm(lists[1], kHostKeyNames, 2);
    if (algorithms_[kHostKey] == -1) return kFatal;
  } else if (ChooseAlgorithm(lists[1], &kHostKeyNames[algorithms_[kHostKey]], 1) != 0) {
    return kFatal;
  }
  int chosen[8];
  chosen[kKex] = ChooseAlgorithm(lists[0], kKexNames, 1);
  // The client's table decides, not the server's order: for a server list of
  // "aes128-cbc,aes256-cbc" the result is 0, aes256-cbc.
  chosen[kCipherOut] = ChooseAlgorithm(lists[2], kCipherNames, kCipherCount);
  chosen[kCipherIn] = ChooseAlgorithm(lists[3], kCipherNames, kCipherCount);
  chosen[kMacOut] = ChooseAlgorithm(lists[4], kMacNames, kMacCount);
  chosen[kMacIn] = ChooseAlgorithm(lists[5], kMacNames, kMacCount);
  chosen[kCompressionOut] = ChooseAlgorithm(lists[6], kCompressionNames, 1);
  chosen[kCompressionIn] = ChooseAlgorithm(lists[7], kCompressionNames, 1);
  for (int which : {kKex, kCipherOut, kCipherIn, kMacOut, kMacIn, kCompressionOut, kCompressionIn}) {
    if (chosen[which] == -1) return kFatal;
    algorithms_[which] = chosen[which];
  }

  // A KEXINIT that arrives while an exchange is running only replaces its state. The send lock is
  // already held, and entering it again would need a second Leave.
  if (kex_) {
    kex_.reset();
  } else {
    send_lock_.Enter();
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    // Destroy sets closing_ under the same state lock. Either it is seen here and no exchange
    // starts, or Destroy sees kex_running_ and interrupts the socket.
    if (closing_) {
      send_lock_.Leave();
      return kFatal;
    }
    kex_running_ = true;
    // The send lock is held until the server's reply: a server that stops
    // answering now would hold every sender, so each wait for its data is
    // bounded until then.
    socket_->SetReceiveTimeout(kKeyExchangeTimeout);
  }
  kex_ = KexContext::Create();
  if (!kex_) return kFatal;
  // H starts with the two identification lines without their line ends, the client's first; sizeof
  // counts the terminating zero, hence the - 1.
  kex_->HashString(kClientVersion, sizeof kClientVersion - 1);
  kex_->HashString(server_identification_.data(), server_identification_.size());

  PacketBuffer reply;
  std::uint8_t* out = reply.payload();
  *out++ = kMsgKexInit;
  if (!Common::GenerateRandomBytes(out, 16, true)) return kFatal;
  out += 16;
  // Each list names just the algorithm already chosen, so the server's own negotiation can only
  // reach the same result.
  PutString(&out, kKexNames[algorithms_[kKex]]);
  PutString(&out, kHostKeyNames[algorithms_[kHostKey]]);
  PutString(&out, kCipherNames[algorithms_[kCipherOut]]);
  PutString(&out, kCipherNames[algorithms_[kCipherIn]]);
  PutString(&out, kMacNames[algorithms_[kMacOut]]);
  PutString(&out, kMacNames[algorithms_[kMacIn]]);
  PutString(&out, kCompressionNames[algorithms_[kCompressionOut]]);
  PutString(&out, kCompressionNames[algorithms_[kCompressionIn]]);
  PutString(&out, "");
  PutString(&out, "");
  *out++ = 0;
  PutUint32(&out, 0);
  std::uint32_t length = static_cast<std::uint32_t>(out - reply.payload());
  reply.set_payload_length(length);
  // Hashing comes before SendPacket, which encrypts the buffer in place when a cipher is
  // installed. The client's payload goes in before the server's.
  kex_->HashString(reply.payload(), length);
  kex_->HashString(start, packet.payload_length());
  if (!SendPacket(&reply)) return kFatal;

  out = reply.payload();
  *out++ = kMsgKexDhInit;
  PutMpint(&out, kex_->e());
  // The length is set anew because SendPacket wrote the packet length over it.
  reply.set_payload_length(static_cast<std::uint32_t>(out - reply.payload()));
  if (!SendPacket(&reply)) return kFatal;
  return kHandled;
}

// Checks that the server holds the host key and has signed this very exchange, then switches the
// sending side to new keys. The receiving side's keys only wait in the pending_ members until
// OnNewKeys.
int Session::OnKexDhReply(const PacketBuffer& packet) {
  if (!kex_) return kFatal;
  const std::uint8_t* at = packet.payload() + 1;
  const std::uint8_t* end = packet.payload() + packet.payload_length();
  std::string key_blob, signature_blob;
  Bignum f;
  if (!GetString(&key_blob, &at, end)) return kFatal;
  if (!host_key_blob_.empty() && key_blob != host_key_blob_) {
    // The first failure recorded is the one kept, so EndOfLoop does not replace this with its
    // general key exchange failure.
    SetFailure(Failure::kHostKeyMismatch);
    return kFatal;
  }
  if (!GetMpint(&f, &at, end) || !GetString(&signature_blob, &at, end)) return kFatal;

  kex_->HashString(key_blob.data(), key_blob.size());
  if (!kex_->Finish(f.get())) return kFatal;
  std::uint8_t digest[20];
  unsigned int digest_length = 0;
  // The server signs H as a message, and both signature schemes hash their message with SHA-1
  // first; what is verified is therefore the SHA-1 of H.
  if (EVP_Digest(kex_->H(), 20, digest, &digest_length, EVP_sha1(), nullptr) != 1) return kFatal;

  const char* name = kHostKeyNames[algorithms_[kHostKey]];
  std::string key_type, signature_type;
  const auto* k = reinterpret_cast<const std::uint8_t*>(key_blob.data());
  const auto* s = reinterpret_cast<const std::uint8_t*>(signature_blob.data());
  if (!GetString(&key_type, &k, k + key_blob.size()) || !GetString(&signature_type, &s, s + signature_blob.size()) ||
      key_type != name || signature_type != name) {
    return kFatal;
  }
  bool verified = algorithms_[kHostKey] == 1 ? VerifyRsa(key_blob, signature_blob, digest)
                                             : VerifyDss(key_blob, signature_blob, digest);
  if (!verified) return kFatal;

  // The first exchange's H stays the session identifier. Later exchanges derive their keys with it
  // beside their own H.
  if (!session_id_set_) {
    std::memcpy(session_id_, kex_->H(), 20);
    host_key_blob_ = key_blob;
    session_id_set_ = true;
  }

  PacketBuffer newkeys;
  newkeys.payload()[0] = kMsgNewKeys;
  newkeys.set_payload_length(1);
  // NEWKEYS itself still goes out under the old keys, so the new cipher and MAC may be installed
  // only after it is sent.
  if (!SendPacket(&newkeys)) return kFatal;

  out_cipher_ = NewCryptoAlg(algorithms_[kCipherOut]);
  out_mac_ = NewMacAlg(algorithms_[kMacOut]);
  pending_in_cipher_ = NewCryptoAlg(algorithms_[kCipherIn]);
  pending_in_mac_ = NewMacAlg(algorithms_[kMacIn]);
  if (!out_cipher_ || !out_mac_ || !pending_in_cipher_ || !pending_in_mac_) {
    // No packet may leave with keys half installed.
    out_cipher_.reset();
    out_mac_.reset();
    socket_->Interrupt();
    return kFatal;
  }
  // SendPacket sizes padding and MAC from these fields. They change together with the cipher while
  // this thread holds the send lock, so no other sender sees a mixture.
  out_block_size_ = out_cipher_->BlockSize();
  out_mac_length_ = out_mac_->MacLength();

  // K and H begin the input of all six derivations, so they are hashed once and DeriveKey copies
  // this state.
  MdContext prefix(EVP_MD_CTX_new());
  if (!prefix || EVP_DigestInit_ex(prefix.get(), EVP_sha1(), nullptr) != 1) return kFatal;
  std::vector<std::uint8_t> k_bytes(PutMpint(nullptr, kex_->K()));
  std::uint8_t* kb = k_bytes.data();
  PutMpint(&kb, kex_->K());
  EVP_DigestUpdate(prefix.get(), k_bytes.data(), k_bytes.size());
  OPENSSL_cleanse(k_bytes.data(), k_bytes.size());
  EVP_DigestUpdate(prefix.get(), kex_->H(), 20);

  std::uint8_t key[40];
  // The letters are fixed by the protocol: A and B give the IVs, C and D the cipher keys, E and F
  // the MAC keys, the first of each pair for sending. Swapping a pair would leave the two sides
  // with different keys.
  DeriveKey(prefix.get(), 'A', key, out_cipher_->BlockSize());
  out_cipher_->SetIV(key);
  DeriveKey(prefix.get(), 'B', key, pending_in_cipher_->BlockSize());
  pending_in_cipher_->SetIV(key);
  DeriveKey(prefix.get(), 'C', key, out_cipher_->KeyLength());
  out_cipher_->SetKey(key, true);
  DeriveKey(prefix.get(), 'D', key, pending_in_cipher_->KeyLength());
  pending_in_cipher_->SetKey(key, false);
  DeriveKey(prefix.get(), 'E', key, out_mac_->KeyLength());
  out_mac_->SetKey(key);
  DeriveKey(prefix.get(), 'F', key, pending_in_mac_->KeyLength());
  pending_in_mac_->SetKey(key);
  OPENSSL_cleanse(key, sizeof key);

  // Other senders are let in only now, when the outgoing cipher and MAC have their keys.
  DropKeyExchange();
  return kHandled;
}

// Computes SHA-1 over K, H, the letter and the session identifier. The prefix state is copied and
// not changed, so it serves every letter.
void Session::DeriveKey(const void* prefix_state, char letter, std::uint8_t* output, std::size_t length) {
  const auto* prefix = static_cast<const EVP_MD_CTX*>(prefix_state);
  std::uint8_t block[40];
  unsigned int size = 0;
  MdContext hash(EVP_MD_CTX_new());
  std::uint8_t letter_byte = static_cast<std::uint8_t>(letter);
  if (!hash || EVP_MD_CTX_copy_ex(hash.get(), prefix) != 1 || EVP_DigestUpdate(hash.get(), &letter_byte, 1) != 1 ||
      EVP_DigestUpdate(hash.get(), session_id_, 20) != 1 || EVP_DigestFinal_ex(hash.get(), block, &size) != 1) {
    std::memset(output, 0, length);
    return;
  }
  // One digest gives 20 bytes; a longer key adds the SHA-1 of K, H and the first digest. The 32
  // bytes for aes256-cbc are the first 20 and 12 of the second, while a 16-byte key needs only the
  // first.
  if (length > 20) {
    if (EVP_MD_CTX_copy_ex(hash.get(), prefix) != 1 || EVP_DigestUpdate(hash.get(), block, 20) != 1 ||
        EVP_DigestFinal_ex(hash.get(), block + 20, &size) != 1) {
      std::memset(output, 0, length);
      return;
    }
  }
  std::memcpy(output, block, length > 40 ? 40 : length);
  OPENSSL_cleanse(block, sizeof block);
}

// From the next packet on the server uses the new keys, so the pending pair becomes current here.
// Moving it out leaves the pending members null, and a NEWKEYS without a completed reply before it
// is fatal.
int Session::OnNewKeys(const PacketBuffer&) {
  if (!pending_in_cipher_ || !pending_in_mac_) return kFatal;
  in_cipher_ = std::move(pending_in_cipher_);
  in_mac_ = std::move(pending_in_mac_);
  in_block_size_ = in_cipher_->BlockSize();
  in_mac_length_ = in_mac_->MacLength();
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  // Only the first exchange has Start waiting for it. In a later one the wait state may belong to
  // another request, which must not be woken.
  if (wait_.state == kStateKeyExchange) {
    result_ = true;
    keys_installed_ = true;
    wait_.Signal();
  }
  return kHandled;
}

}  // namespace SSH
