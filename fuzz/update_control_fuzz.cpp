// Fuzzes the reader of the update folder's control file, text that comes from the network.
// Whatever it accepts must hold together: the version prints and reads back the same, an
// offer names a plain file, a SHA-256 of 64 lower-case digits, a program id of 32 and a
// 64-byte signature, and the signed fields name each key once, in lower case.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/UpdateControlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vela::Result<vela::update::UpdateControl> control = vela::update::ParseControlFile(text);
  if (!control) return 0;
  const std::string versionText = vela::update::FileVersionText(control->newversion);
  auto again = vela::update::ParseFileVersion(versionText);
  if (!again || *again != control->newversion) std::abort();
  for (size_t i = 0; i < control->fields.size(); ++i) {
    for (char c : control->fields[i].first)
      if (c >= 'A' && c <= 'Z') std::abort();
    for (size_t j = 0; j < i; ++j)
      if (control->fields[j].first == control->fields[i].first) std::abort();
  }
  (void)vela::update::WhatsNewLines(*control);
  (void)vela::update::IsNewerVersion(control->newversion, control->localversion);
  vela::Result<vela::update::UpdateOffer> offer = vela::update::ReadOffer(*control);
  if (offer) {
    if (!vela::update::IsPlainFileName(offer->file) || offer->sha256Hex.size() != 64 || offer->signature.size() != 64 ||
        offer->size == 0)
      std::abort();
    for (char c : offer->sha256Hex + offer->programId)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    if (offer->programId.size() != 32) std::abort();
  }
  (void)vela::update::ParseControlFile(vela::update::FormatControlFile(*control));
  return 0;
}
