// Published test vectors of every algorithm of the crypto interface; the same cases pass
// on each of its implementations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/Crypto.h"

namespace vela::crypto {
namespace {

// Reads two digits per byte, so "af82" gives 0xAF, 0x82 and an empty string gives no bytes. A
// single digit left at the end is dropped.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// High half first and always two digits, so 0x0F gives "0f". The output is lower case, as the
// expected digests must be, since they are compared as text.
std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Only a view: the text has to outlive the span. The callers here pass literals, or a character
// that lives through the call.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crypto, Md5OfKnownTexts) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(Md5(Bytes(c.text))), c.digest) << "text: " << c.text;
}

TEST(Crypto, Sha256OfKnownTextsWholeAndInPieces) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  // The 56-byte text matters for padding: with the 0x80 byte and the 8-byte length it comes to 65
  // bytes, one more than a 64-byte block, so a second block is needed.
  for (const auto& c : cases) {
    Sha256 whole;
    whole.Update(Bytes(c.text));
    EXPECT_EQ(ToHex(whole.Final()), c.digest) << "text: " << c.text;
    // A new object for the second way, since the first has already been finalised. Fed byte by
    // byte, the digest must not depend on how the input is split; for the empty text Update is not
    // called at all.
    Sha256 pieces;
    for (char ch : std::string_view(c.text)) pieces.Update(Bytes(std::string_view(&ch, 1)));
    EXPECT_EQ(ToHex(pieces.Final()), c.digest) << "text in pieces: " << c.text;
  }
}

// The CBC-AES256 example of NIST SP 800-38A (F.2.5 and F.2.6).
TEST(Crypto, Aes256CbcWithoutPadding) {
  Aes256Key key{};
  const std::vector<uint8_t> keyBytes = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // The 64 hex digits give exactly the 32 bytes the key holds; a longer string would write past
  // its end.
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  AesIv iv{};
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
      "ad2b417be66c3710");
  const std::string cipherHex =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fc"
      "da6c19078c6a9d1b";
  // The input is 64 bytes, four whole blocks, and the expected output is just as long: no padding
  // block is added.
  Result<std::vector<uint8_t>> encrypted = Aes256CbcEncrypt(key, iv, plain);
  ASSERT_TRUE(encrypted) << encrypted.error();
  EXPECT_EQ(ToHex(*encrypted), cipherHex);
  Result<std::vector<uint8_t>> decrypted = Aes256CbcDecrypt(key, iv, FromHex(cipherHex));
  ASSERT_TRUE(decrypted) << decrypted.error();
  EXPECT_EQ(*decrypted, plain);
  // The first block alone: the IV given is not changed by a call.
  Result<std::vector<uint8_t>> first = Aes256CbcDecrypt(key, iv, FromHex(cipherHex.substr(0, 32)));
  ASSERT_TRUE(first);
  // In CBC the IV enters only the first plaintext block, so an IV altered by the earlier calls
  // would show up in exactly these 16 bytes.
  EXPECT_EQ(ToHex(*first), "6bc1bee22e409f96e93d7e117393172a");
}

TEST(Crypto, AesRefusesDataThatIsNotWholeBlocks) {
  const Aes256Key key{};
  const AesIv iv{};
  const std::vector<uint8_t> empty;
  // Empty input counts as zero whole blocks: it succeeds and gives an empty result, not an error.
  Result<std::vector<uint8_t>> none = Aes256CbcDecrypt(key, iv, empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Sizes below and just above the 16-byte block, and one byte over two blocks. Encryption refuses
  // them too, so padding is up to the caller.
  for (size_t size : {1u, 15u, 17u, 33u}) {
    const std::vector<uint8_t> data(size, 0x41);
    EXPECT_FALSE(Aes256CbcDecrypt(key, iv, data)) << "size " << size;
    EXPECT_FALSE(Aes256CbcEncrypt(key, iv, data)) << "size " << size;
  }
}

TEST(Crypto, RandomBytesDifferBetweenDraws) {
  std::vector<uint8_t> a(32);
  std::vector<uint8_t> b(32);
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  // Two equal draws of 32 random bytes are practically impossible, so a failure here means a
  // broken source, not bad luck.
  EXPECT_NE(a, b);
  // The vectors start as zeros, so this catches a call that reports success without filling the
  // buffer.
  EXPECT_NE(a, std::vector<uint8_t>(32, 0));
  EXPECT_TRUE(RandomBytes(std::span<uint8_t>()));
}

// RFC 8032, section 7.1, tests 1 to 3; then each signature with one bit changed, under
// another key, for another message, and cut short.
TEST(Crypto, Ed25519SignaturesOfRfc8032) {
  const struct {
    const char* publicKey;
    const char* message;
    const char* signature;
  } cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "465"
       "5141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb0"
       "0d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "dc0"
       "27beceea1ec40a"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("RFC 8032 test " + std::to_string(i + 1));
    const std::vector<uint8_t> key = FromHex(c.publicKey);
    const std::vector<uint8_t> messageBytes = FromHex(c.message);
    // Built from a byte range, so the length comes from the data and an empty message stays valid.
    const std::string message(messageBytes.begin(), messageBytes.end());
    const std::vector<uint8_t> signature = FromHex(c.signature);
    EXPECT_TRUE(VerifyEd25519(key, message, signature));

    std::vector<uint8_t> flipped = signature;
    // Byte 10 lies in the first 32 bytes of the signature, the encoded point R; the other half is
    // the scalar S.
    flipped[10] ^= 0x01;
    EXPECT_FALSE(VerifyEd25519(key, message, flipped)) << "changed signature";
    // The next case's key, wrapping round: the third case takes the key of the first, since (2 +
    // 1) % 3 is 0.
    const std::vector<uint8_t> otherKey = FromHex(cases[(i + 1) % std::size(cases)].publicKey);
    EXPECT_FALSE(VerifyEd25519(otherKey, message, signature)) << "other key";
    EXPECT_FALSE(VerifyEd25519(key, message + "x", signature)) << "other message";
    // A signature is 64 bytes and a public key 32. One byte less must give false, without a read
    // beyond the span.
    EXPECT_FALSE(VerifyEd25519(key, message, std::span(signature).first(63))) << "short signature";
    EXPECT_FALSE(VerifyEd25519(std::span(key).first(31), message, signature)) << "short key";
  }
}

}  // namespace
}  // namespace vela::crypto
