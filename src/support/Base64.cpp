/*
 * Converts between bytes and Base64 text around one alphabet string: the encoder indexes it
 * directly, the decoder uses a reverse table built from it at compile time.
 */
#include "support/Base64.h"

#include <array>

namespace vela {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // -1 marks a character outside the alphabet; the decoder tests for v < 0, so the element type
  // must stay signed.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::vector<uint8_t> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    int8_t v = kDecode[static_cast<unsigned char>(ch)];
    if (v < 0) continue;
    // Bits pushed off the top of acc were already emitted. For "TW", 19 and 22 give 1238 in 12
    // bits; shifting by 4 yields 77, "M", and 4 bits wait.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string Base64Encode(const uint8_t* data, size_t size, size_t lineLength) {
  std::string plain;
  plain.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t n = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) n |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    plain.push_back(kAlphabet[(n >> 18) & 63]);
    plain.push_back(kAlphabet[(n >> 12) & 63]);
    // A missing second or third byte becomes padding: the single byte 0x4D gives "TQ==".
    plain.push_back(i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=');
    plain.push_back(i + 2 < size ? kAlphabet[n & 63] : '=');
  }
  if (lineLength == 0) return plain;
  std::string out;
  out.reserve(plain.size() + plain.size() / lineLength * 2);
  for (size_t i = 0; i < plain.size(); i += lineLength) {
    if (i) out += "\r\n";
    out.append(plain, i, lineLength);
  }
  return out;
}

}  // namespace vela
