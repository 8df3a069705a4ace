#include "support/ErrnoText.h"

#include <system_error>

namespace vela {

// The generic category gives strerror's text without strerror's shared buffer.
std::string ErrnoText(int err) { return std::generic_category().message(err); }

std::string SystemError(std::string_view what, std::string_view path, int err) {
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return text;
}

}  // namespace vela
