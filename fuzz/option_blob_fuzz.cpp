// Feeds arbitrary bytes to the option blob decoder, both as the raw resource text and as a
// well-tagged blob (so that the cipher and JSON stages see the input too).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/OptionEncoder.h"
#include "startup/OptionBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr char kKey[] = "Fuzz-Key-Text-16";
  constexpr char kIv[] = "Fuzz-IV--Text-16";
  std::vector<uint8_t> resource(data, data + size);
  (void)vela::DecodeOptionBlob(resource, kKey, kIv);

  // The same bytes as JSON text inside a correct blob.
  std::string json(reinterpret_cast<const char*>(data), size);
  vela::Result<std::string> blob = vela::pack::EncodeOptionBlob(json, kKey, kIv);
  if (blob.ok()) {
    vela::Result<vela::OptionSet> options =
        vela::DecodeOptionBlob(std::vector<uint8_t>(blob->begin(), blob->end()), kKey, kIv);
    (void)options;
  }
  return 0;
}
