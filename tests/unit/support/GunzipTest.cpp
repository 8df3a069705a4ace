// The gzip reader of compressed resources: plain data passes through, a gzip member
// unpacks, and damaged, cut, extended or oversized data is refused with a reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/Gunzip.h"

namespace vela {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// `data` as one gzip member, written by zlib's own encoder.
std::vector<uint8_t> GzipOf(const std::vector<uint8_t>& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes that compress well and a size beyond the reader's first output step.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 7) % 251 + (i / 4096));
  return data;
}

TEST(GunzipTest, PlainDataPassesThroughAndGzipUnpacks) {
  const std::vector<uint8_t> elf = Bytes(
      "\x7f"
      "ELF router");
  Result<std::vector<uint8_t>> plain = GunzipIfCompressed(elf, 100);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, elf);
  EXPECT_FALSE(IsGzip(elf));

  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data = Sample(size);
    const std::vector<uint8_t> packed = GzipOf(data);
    EXPECT_TRUE(IsGzip(packed));
    Result<std::vector<uint8_t>> unpacked = GunzipIfCompressed(packed, size);  // exactly at the limit
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(*unpacked, data);
  }
}

TEST(GunzipTest, BadDataIsRefusedWithItsReason) {
  const std::vector<uint8_t> data = Sample(200000);
  const std::vector<uint8_t> packed = GzipOf(data);
  struct Row {
    const char* name;
    std::vector<uint8_t> input;
    size_t limit;
    const char* errorPart;
  };
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  std::vector<uint8_t> extended = packed;
  extended.push_back(0);
  std::vector<uint8_t> wrongCrc = packed;
  wrongCrc[wrongCrc.size() - 6] ^= 0xff;  // inside the CRC-32 of the trailer
  std::vector<uint8_t> damaged = packed;
  damaged[3] = 0xe0;  // reserved header flags
  const Row rows[] = {
      {"cut in the middle", cut, data.size(), "ends early"},
      {"cut before the trailer", std::vector<uint8_t>(packed.begin(), packed.end() - 4), data.size(), "ends early"},
      {"bytes after the member", extended, data.size(), "bytes after its end"},
      {"wrong check value", wrongCrc, data.size(), "damaged"},
      {"damaged header", damaged, data.size(), "damaged"},
      {"one byte over the limit", packed, data.size() - 1, "more than 199999 bytes"},
      {"far over the limit", packed, 10, "more than 10 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<std::vector<uint8_t>> unpacked = GunzipIfCompressed(row.input, row.limit);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.error().find(row.errorPart), std::string::npos) << unpacked.error();
  }
}

}  // namespace
}  // namespace vela
