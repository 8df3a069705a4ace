// The traditional PKWARE stream cipher (APPNOTE 6.1).
#include <array>

#include "content/ZipArchive.h"

namespace vela {
namespace {

// The CRC-32 table of the reflected polynomial 0xEDB88320 (T[1] = 0x77073096).
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

inline uint32_t Crc32Step(uint32_t c, uint8_t b) { return (c >> 8) ^ kCrcTable[(c ^ b) & 0xFF]; }

}  // namespace

void TPKWAREZipCryptor::Init(std::string_view APassword, bool AEncrypt) {
  (void)AEncrypt;  // the key set-up is the same for both directions
  FKey[0] = 0x12345678;
  FKey[1] = 0x23456789;
  FKey[2] = 0x34567890;
  for (char c : APassword) UpdateKeys(static_cast<uint8_t>(c));
}

uint8_t TPKWAREZipCryptor::DecryptByte() const {
  const uint32_t t = (FKey[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void TPKWAREZipCryptor::UpdateKeys(uint8_t b) {
  FKey[0] = Crc32Step(FKey[0], b);
  FKey[1] = (FKey[1] + (FKey[0] & 0xFF)) * 134775813u + 1;
  FKey[2] = Crc32Step(FKey[2], static_cast<uint8_t>(FKey[1] >> 24));
}

void TPKWAREZipCryptor::Decrypt(uint8_t* Buffer, size_t size) {
  // The keys live in locals for the loop: written through a byte pointer, the buffer could
  // alias them, and the compiler would store and load them again for every byte.
  uint32_t k0 = FKey[0];
  uint32_t k1 = FKey[1];
  uint32_t k2 = FKey[2];
  for (size_t i = 0; i < size; ++i) {
    const uint32_t t = (k2 | 2) & 0xFFFF;
    const uint8_t p = Buffer[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    k0 = Crc32Step(k0, p);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Crc32Step(k2, static_cast<uint8_t>(k1 >> 24));
    Buffer[i] = p;
  }
  FKey[0] = k0;
  FKey[1] = k1;
  FKey[2] = k2;
}

void TPKWAREZipCryptor::Encrypt(uint8_t* Buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t t = DecryptByte();
    UpdateKeys(Buffer[i]);
    Buffer[i] ^= t;
  }
}

}  // namespace vela
