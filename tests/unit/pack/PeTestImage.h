// A small 64-bit PE image made in the test: headers and one code section, as a template
// for the PE resource writer and the packer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/LittleEndian.h"

namespace vela::petest {

constexpr size_t kPe = 0x80;
constexpr size_t kOptional = kPe + 24;
constexpr size_t kSections = kOptional + 240;

// A 64-bit PE image: headers of 0x400 bytes, a section ".text" at 0x1000 with 0x200 bytes.
inline std::vector<uint8_t> SmallImage() {
  std::vector<uint8_t> image(0x600, 0);
  image[0] = 'M';
  image[1] = 'Z';
  StoreLe32(image.data() + 0x3C, kPe);
  std::copy_n("PE\0\0", 4, image.begin() + kPe);
  StoreLe16(image.data() + kPe + 4, 0x8664);
  StoreLe16(image.data() + kPe + 6, 1);
  StoreLe16(image.data() + kPe + 20, 240);
  StoreLe16(image.data() + kOptional, 0x20B);
  StoreLe32(image.data() + kOptional + 32, 0x1000);
  StoreLe32(image.data() + kOptional + 36, 0x200);
  StoreLe32(image.data() + kOptional + 56, 0x2000);
  StoreLe32(image.data() + kOptional + 60, 0x400);
  StoreLe32(image.data() + kOptional + 108, 16);
  std::copy_n(".text\0\0\0", 8, image.begin() + kSections);
  StoreLe32(image.data() + kSections + 8, 0x100);
  StoreLe32(image.data() + kSections + 12, 0x1000);
  StoreLe32(image.data() + kSections + 16, 0x200);
  StoreLe32(image.data() + kSections + 20, 0x400);
  for (size_t i = 0x400; i < 0x600; ++i) image[i] = 0xCC;
  return image;
}

}  // namespace vela::petest
