// The cryptography on OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/Crypto.h"

namespace vela::crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Both directions run here, chosen by `encrypt`. Padding is off, so the result has exactly the
// length of the input, and adding or stripping any padding is the caller's job.
Result<std::vector<uint8_t>> Aes256Cbc(bool encrypt, const Aes256Key& key, const AesIv& iv,
                                       std::span<const uint8_t> data) {
  // CBC without padding handles whole 16-byte blocks only: 32 bytes pass, while 20 leave a
  // remainder of 4 and are refused.
  if (data.size() % kAesBlockSize != 0) return Error{"AES data is not a whole number of blocks"};
  std::vector<uint8_t> out(data.size());
  // Empty input succeeds with an empty result before any context is created.
  if (data.empty()) return out;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  int tail = 0;
  // The null test comes first, because the later calls use the context. Padding is switched off
  // after the init and before any data; left on, encrypting 32 bytes would produce 48 and run past
  // `out`.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
    return Error{encrypt ? "AES encryption failed" : "AES decryption failed"};
  return out;
}

}  // namespace

Md5Digest Md5(std::span<const uint8_t> data) {
  Md5Digest digest{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr);
  return digest;
}

// Carries the digest state from one Update to the next and frees it together with the Sha256
// object.
struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  if (ctx_->md) EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr);
}
// Defaulted here, below the definition of Context, because destroying it needs the complete type.
Sha256::~Sha256() = default;

// Pieces are hashed as one stream: "ab" and then "c" give the digest of "abc".
void Sha256::Update(std::span<const uint8_t> data) {
  if (ctx_->md) EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size());
}

// Finishing ends the OpenSSL digest, and only the constructor starts one, so an object yields one
// digest and takes no Update afterwards.
Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (ctx_->md) EVP_DigestFinal_ex(ctx_->md.get(), digest.data(), &len);
  return digest;
}

Result<std::vector<uint8_t>> Aes256CbcDecrypt(const Aes256Key& key, const AesIv& iv, std::span<const uint8_t> data) {
  return Aes256Cbc(false, key, iv, data);
}

Result<std::vector<uint8_t>> Aes256CbcEncrypt(const Aes256Key& key, const AesIv& iv, std::span<const uint8_t> data) {
  return Aes256Cbc(true, key, iv, data);
}

bool RandomBytes(std::span<uint8_t> out) {
  // RAND_bytes reports failure as 0 or -1, hence the comparison with 1.
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool VerifyEd25519(std::span<const uint8_t> publicKey, std::string_view message, std::span<const uint8_t> signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; for the same reason the message goes
  // through the one-shot EVP_DigestVerify and not through updates.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature. A mismatch gives 0 and other errors may be negative, so a
  // plain nonzero test would accept errors.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace vela::crypto
