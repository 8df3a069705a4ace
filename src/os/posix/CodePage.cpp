#include "os/CodePage.h"

#include <iconv.h>

#include <cerrno>

#include "support/CodePage.h"

namespace vela::os {

// Converts with iconv, replacing what cannot be converted by `substitute` and going on.
std::string ConvertCodePage(std::string_view in, const char* from, const char* to, std::string_view substitute) {
  iconv_t cd = iconv_open(to, from);
  const bool fromUtf8 = std::string_view(from) == "UTF-8" || std::string_view(from) == "UTF8";
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[4096];
  while (true) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t rc = iconv(cd, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc != static_cast<size_t>(-1)) {
      if (srcLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip what could not be converted (or the truncated tail) and
    // substitute it. From UTF-8, that is the whole character, so that one character the
    // target lacks becomes one substitute, not one per byte.
    out.append(substitute);
    if (errno == EINVAL) break;
    const size_t length = fromUtf8 ? Utf8SequenceLength(std::string_view(src, srcLeft), 0) : 0;
    const size_t skip = length == 0 ? 1 : length;
    src += skip;
    srcLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

}  // namespace vela::os
