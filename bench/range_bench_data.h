// The entries the range benchmarks read: incompressible bytes (as video) and script-like
// text, made at bench time so no large file is kept with the sources. Both generators are
// seeded, so every run reads the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vela::bench {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

inline void WriteRandom(const std::string& path, uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  std::mt19937_64 rng(1);
  std::vector<uint64_t> block(kMiB / 8);
  for (uint64_t done = 0; done < size; done += kMiB) {
    for (uint64_t& v : block) v = rng();
    std::fwrite(block.data(), 1, static_cast<size_t>(std::min<uint64_t>(kMiB, size - done)), f);
  }
  std::fclose(f);
}

// Script-like text: repeated statements with varying numbers (deflates to about a quarter).
inline void WriteText(const std::string& path, uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  std::mt19937 rng(2);
  std::string text;
  uint64_t done = 0;
  while (done < size) {
    text.clear();
    while (text.size() < kMiB)
      text += "  value_" + std::to_string(rng() % 5000) + " = compute(" + std::to_string(rng() % 100000) + ", 'item-" +
              std::to_string(rng() % 300) + "');\n";
    const size_t n = static_cast<size_t>(std::min<uint64_t>(text.size(), size - done));
    std::fwrite(text.data(), 1, n, f);
    done += n;
  }
  std::fclose(f);
}

}  // namespace vela::bench
