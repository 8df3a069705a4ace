// Ed25519 signature checks on Windows through libgcrypt (linked statically): Windows' CNG
// offers no Ed25519.
#include <gcrypt.h>

#include <mutex>

#include "crypto/Crypto.h"

namespace vela::crypto {
namespace {

// libgcrypt is set up once per process before its first use: version check, no secure
// memory pool (only public keys pass through it here).
void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

struct Sexp {
  gcry_sexp_t value = nullptr;
  Sexp() = default;
  ~Sexp() {
    if (value) gcry_sexp_release(value);
  }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
};

}  // namespace

bool VerifyEd25519(std::span<const uint8_t> publicKey, std::string_view message, std::span<const uint8_t> signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  InitialiseOnce();
  Sexp key;
  Sexp sig;
  Sexp data;
  const int half = static_cast<int>(kEd25519SignatureSize / 2);
  if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()) != 0 ||
      gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half, signature.data(), half,
                      signature.data() + half) != 0 ||
      gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

}  // namespace vela::crypto
