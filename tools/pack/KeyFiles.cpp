/*
 * Creates Ed25519 key pairs on disk, reads them back and signs messages with them. GenerateKeyPair
 * writes a PEM private file and a hexadecimal public file through WriteNewFile, which does not
 * replace an existing file. Both readers load text through ReadSmallFile and decode PEM through
 * ParsePem, which lets only Ed25519 keys pass. The seed that ReadSigningKey extracts is what
 * SignEd25519 later turns back into an OpenSSL key. No state is kept between calls, and failures
 * travel as Error values.
 */
#include "pack/KeyFiles.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "support/FileIo.h"

namespace vela::pack {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A public or private key file is a few hundred bytes.
constexpr size_t kMaxKeyFileSize = size_t{16} * 1024;

// Reads in 4096-byte steps and checks the limit after each, so a huge or endless source stops
// early: four full steps give 16384 bytes, which is still accepted, and a fifth step with data is
// refused.
Result<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read " + path + ": " + std::strerror(errno)};
  std::string text;
  char buffer[4096];
  // A short last read sets the stream's fail state but still delivers bytes, hence the gcount
  // test: a 5000-byte file comes as 4096 and then 904.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxKeyFileSize) return Error{path + " is too large to be a key file"};
  }
  if (in.bad()) return Error{"cannot read " + path};
  return text;
}

// Creates `path` (it must not exist yet) with `mode` and writes `text` to disk.
Status WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    if (errno == EEXIST) return Error{path + " exists already; choose another name or move it away first"};
    return Error{"cannot create " + path + ": " + std::strerror(errno)};
  }
  // The umask can strip bits from the mode given to open, so fchmod sets it exactly. A failure in
  // one of these steps, the close included, removes the partial file.
  if (fchmod(fd.get(), mode) != 0 ||
      !WriteFully(fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size()) || fsync(fd.get()) != 0 ||
      !fd.close()) {
    // Taken before unlink, which may overwrite errno.
    const std::string why = std::strerror(errno);
    unlink(path.c_str());
    return Error{"cannot write " + path + ": " + why};
  }
  return Status::Ok();
}

Result<PKey> ParsePem(const std::string& text, bool isPrivate) {
  // The BIO reads straight from `text` without copying it, so `text` must outlive it. The cast to
  // int fits because ReadSmallFile caps the size.
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  if (!bio) return Error{"out of memory"};
  PKey key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
           EVP_PKEY_free);
  if (!key) return Error{"not a readable PEM key"};
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return Error{"not an Ed25519 key"};
  return key;
}

}  // namespace

// Tests both names before making a key, so an existing .pub file stops the run before a private
// key is written. O_EXCL in WriteNewFile still catches a file that appears in between.
Status GenerateKeyPair(const std::string& path) {
  const std::string publicPath = path + ".pub";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return Error{path + " exists already; choose another name or move it away first"};
  if (stat(publicPath.c_str(), &st) == 0)
    return Error{publicPath + " exists already; choose another name or move it away first"};

  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return Error{"cannot make an Ed25519 key"};
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Error{"cannot encode the private key"};
  char* pem = nullptr;
  const long pemSize = BIO_get_mem_data(bio.get(), &pem);
  std::string privateText(pem, static_cast<size_t>(pemSize));
  update::PublicKey publicKey{};
  size_t publicSize = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &publicSize) != 1 || publicSize != publicKey.size())
    return Error{"cannot read the public key"};

  Status wrotePrivate = WriteNewFile(path, privateText, 0600);
  // Wiped before the write's result is looked at, so the failure path clears this copy too.
  OPENSSL_cleanse(privateText.data(), privateText.size());
  if (!wrotePrivate) return wrotePrivate;
  Status wrotePublic = WriteNewFile(publicPath, update::HexText(publicKey.data(), publicKey.size()) + "\n", 0644);
  if (!wrotePublic) {
    unlink(path.c_str());  // no private key without its public half
    return wrotePublic;
  }
  return Status::Ok();
}

Result<SigningKey> ReadSigningKey(const std::string& path) {
  Result<std::string> text = ReadSmallFile(path);
  if (!text) return Error{text.error()};
  Result<PKey> key = ParsePem(*text, true);
  OPENSSL_cleanse(text->data(), text->size());
  if (!key) return Error{path + " is not an update signing key (" + key.error() + "); make one with vela-pack keygen"};
  SigningKey out;
  size_t seedSize = out.seed.size();
  size_t publicSize = out.publicKey.size();
  // The size arguments go in as capacity and come out as bytes written; both must equal the array
  // size. For Ed25519 the raw private key is the 32-byte seed.
  if (EVP_PKEY_get_raw_private_key(key->get(), out.seed.data(), &seedSize) != 1 || seedSize != out.seed.size() ||
      EVP_PKEY_get_raw_public_key(key->get(), out.publicKey.data(), &publicSize) != 1 ||
      publicSize != out.publicKey.size())
    return Error{"cannot read the key in " + path};
  return out;
}

Result<update::PublicKey> ReadPublicKeyFile(const std::string& path) {
  Result<std::string> text = ReadSmallFile(path);
  if (!text) return Error{text.error()};
  // Tested first so that a swapped file gets this specific message; the substring also matches
  // labels such as ENCRYPTED PRIVATE KEY.
  if (text->find("PRIVATE KEY") != std::string::npos)
    return Error{path + " is a private key; give its public half (the .pub file)"};
  if (text->find("-----BEGIN PUBLIC KEY-----") != std::string::npos) {
    Result<PKey> key = ParsePem(*text, false);
    if (!key) return Error{path + ": " + key.error()};
    update::PublicKey out{};
    size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), out.data(), &size) != 1 || size != out.size())
      return Error{"cannot read the key in " + path};
    return out;
  }
  Result<update::PublicKey> key = update::ParsePublicKeyHex(*text);
  if (!key) return Error{path + " is not a public key: " + key.error()};
  return key;
}

Result<std::vector<uint8_t>> SignEd25519(const SigningKey& key, std::string_view message) {
  PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must be null, and the whole message is
  // signed in one call instead of in updates.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return Error{"cannot sign"};
  std::vector<uint8_t> signature(update::kSignatureSize);
  size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      size != signature.size())
    return Error{"cannot sign"};
  return signature;
}

}  // namespace vela::pack
