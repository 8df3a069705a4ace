// Placeholder until the section reader lands.
#include "support/Resources.h"
namespace vela {
std::optional<std::vector<ResourceEntry>> ParseResourceTable(const uint8_t*, size_t) { return std::nullopt; }
std::vector<uint8_t> BuildResourceTable(const std::vector<ResourceEntry>&) { return {}; }
std::optional<std::vector<ResourceEntry>> ReadResourceSection(const std::string&) { return std::nullopt; }
std::optional<std::vector<uint8_t>> LoadResourceFromFile(const std::string&, std::string_view, ResourceType) { return std::nullopt; }
}  // namespace vela
