#include "support/ApplicationId.h"

namespace vela {

namespace {
constexpr size_t kMaxElement = 200;

bool IsIdChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
}  // namespace

std::string ApplicationIdElement(std::string_view programFileName) {
  std::string element;
  element.reserve(programFileName.size() + 1);
  for (char c : programFileName) element += IsIdChar(c) ? c : '_';
  if (element.empty()) return "App";
  if (element[0] >= '0' && element[0] <= '9') element.insert(element.begin(), '_');
  if (element.size() > kMaxElement) element.resize(kMaxElement);
  return element;
}

std::string ApplicationIdFor(std::string_view programFileName) {
  return std::string(kApplicationIdPrefix) + ApplicationIdElement(programFileName);
}

}  // namespace vela
