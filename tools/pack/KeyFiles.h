// The author's update keys: an Ed25519 key pair made by "vela-pack keygen", the private
// half signing published updates, the public half carried in the packaged program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"
#include "update/UpdateVerify.h"

namespace vela::pack {

struct SigningKey {
  std::array<uint8_t, 32> seed{};  // the Ed25519 private key
  update::PublicKey publicKey{};
};

// Makes a new key pair: the private key in `path` (PEM, PKCS #8, mode 0600) and the public
// key in `path` + ".pub" (64 hexadecimal digits, the form the build setting takes).
// Refuses to replace an existing file: a lost private key cannot sign updates any more.
Status GenerateKeyPair(const std::string& path);

// Reads a private key written by GenerateKeyPair (or any unencrypted Ed25519 PEM key).
Result<SigningKey> ReadSigningKey(const std::string& path);

// Reads a public key file: 64 hexadecimal digits, or a PEM "PUBLIC KEY". A private key
// given by mistake is refused, so it is never written into a program.
Result<update::PublicKey> ReadPublicKeyFile(const std::string& path);

// The Ed25519 signature of `message`.
Result<std::vector<uint8_t>> SignEd25519(const SigningKey& key, std::string_view message);

}  // namespace vela::pack
