// AES-256-CBC, MD5, SHA-256 and random bytes on Windows' own CNG (bcrypt.dll). Every
// algorithm, key and hash handle has an owner that closes it on every path.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "crypto/Crypto.h"

namespace vela::crypto {
namespace {

// Owns one provider handle. A null get() tells the user of the class that opening failed; copying
// is barred so that the handle is closed once.
class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) handle_ = nullptr;
  }
  ~Algorithm() {
    if (handle_) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns a key handle that starts null. out() lends its address to the CNG call that creates the
// key, and the destructor destroys whatever was stored there; use out() once per object, since a
// second key would overwrite the first handle.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_) ::BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// A running hash together with the provider it was created from, shared by Md5 and Sha256.
class Hash {
 public:
  explicit Hash(const wchar_t* algorithm) : algorithm_(algorithm) {
    // The provider is tested before it is used. Passing no buffer for the hash object leaves its
    // memory to CNG, which frees it with the handle.
    if (!algorithm_.get() || !BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_.get(), &handle_, nullptr, 0, nullptr, 0, 0)))
      handle_ = nullptr;
  }
  // This body runs before the members are destroyed, so the hash is gone before `algorithm_`
  // closes its provider.
  ~Hash() {
    if (handle_) ::BCryptDestroyHash(handle_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void Update(std::span<const uint8_t> data) {
    // BCryptHashData takes at most 4 GiB at a time.
    while (handle_ && !data.empty()) {
      // Pieces of 1 GiB fit a ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB, and the digest is the
      // same as for a single call.
      const size_t piece = std::min<size_t>(data.size(), 1u << 30);
      ::BCryptHashData(handle_, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(piece), 0);
      data = data.subspan(piece);
    }
  }
  // CNG wants the buffer to be exactly the digest's length, 16 bytes for MD5 and 32 for SHA-256.
  // The hash is finished afterwards and takes no more data.
  void Final(std::span<uint8_t> digest) {
    if (handle_) ::BCryptFinishHash(handle_, digest.data(), static_cast<ULONG>(digest.size()), 0);
  }

 private:
  Algorithm algorithm_;
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// Both directions follow the same steps: open the provider, select CBC, make the key, run one
// call. The last argument of that call is 0, which means no block padding, so output and input are
// equally long.
Result<std::vector<uint8_t>> Aes256Cbc(bool encrypt, const Aes256Key& key, const AesIv& iv,
                                       std::span<const uint8_t> data) {
  // With no padding a partial block cannot be processed: 48 bytes pass, 50 leave 2 over and are
  // refused.
  if (data.size() % kAesBlockSize != 0) return Error{"AES data is not a whole number of blocks"};
  std::vector<uint8_t> out(data.size());
  if (data.empty()) return out;
  const char* failure = encrypt ? "AES encryption failed" : "AES decryption failed";
  Algorithm aes(BCRYPT_AES_ALGORITHM);
  if (!aes.get()) return Error{failure};
  // The mode is set on the provider before the key is generated, because the key takes its
  // chaining mode from there. The sizeof counts bytes and includes the string's terminating null.
  if (!BCRYPT_SUCCESS(::BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
    return Error{failure};
  // Declared after `aes`, so it is destroyed first: the key must go before its provider is closed.
  Key handle;
  // As with the hash, a null object buffer lets CNG allocate the key's memory.
  if (!BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(aes.get(), handle.out(), nullptr, 0, const_cast<PUCHAR>(key.data()),
                                                   static_cast<ULONG>(key.size()), 0)))
    return Error{failure};
  AesIv chain = iv;  // the call updates the IV it is given
  ULONG written = 0;
  const auto size = static_cast<ULONG>(data.size());
  const NTSTATUS status =
      encrypt ? ::BCryptEncrypt(handle.get(), const_cast<PUCHAR>(data.data()), size, nullptr, chain.data(),
                                static_cast<ULONG>(chain.size()), out.data(), size, &written, 0)
              : ::BCryptDecrypt(handle.get(), const_cast<PUCHAR>(data.data()), size, nullptr, chain.data(),
                                static_cast<ULONG>(chain.size()), out.data(), size, &written, 0);
  // Success also requires the full length, so a short result is never returned as if it were
  // complete.
  if (!BCRYPT_SUCCESS(status) || written != size) return Error{failure};
  return out;
}

}  // namespace

Md5Digest Md5(std::span<const uint8_t> data) {
  Md5Digest digest{};
  Hash hash(BCRYPT_MD5_ALGORITHM);
  hash.Update(data);
  hash.Final(digest);
  return digest;
}

// Starts the hash as soon as the Sha256 object is constructed, so Update needs no separate start
// call.
struct Sha256::Context {
  Hash hash{BCRYPT_SHA256_ALGORITHM};
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {}
// Destroying the context needs the complete Context type, which is defined above.
Sha256::~Sha256() = default;

void Sha256::Update(std::span<const uint8_t> data) { ctx_->hash.Update(data); }

// The hash is created without the reusable flag, so one object gives one digest; hash the next
// message with a new Sha256.
Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  ctx_->hash.Final(digest);
  return digest;
}

Result<std::vector<uint8_t>> Aes256CbcDecrypt(const Aes256Key& key, const AesIv& iv, std::span<const uint8_t> data) {
  return Aes256Cbc(false, key, iv, data);
}

Result<std::vector<uint8_t>> Aes256CbcEncrypt(const Aes256Key& key, const AesIv& iv, std::span<const uint8_t> data) {
  return Aes256Cbc(true, key, iv, data);
}

// Fills the span piece by piece and stops at the first failure. On false the front may already be
// filled, so the buffer as a whole must not be used; an empty span returns true without a call.
bool RandomBytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    const size_t piece = std::min<size_t>(out.size(), 1u << 30);
    // The null algorithm handle is allowed only together with the system-preferred flag.
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    out = out.subspan(piece);
  }
  return true;
}

}  // namespace vela::crypto
