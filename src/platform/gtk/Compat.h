// Every toolkit-version quirk of the GTK 3 / WebKitGTK 4.1 backend in one place; the engine's
// DMA-BUF renderer workaround has a file of its own (DmabufRenderer.h).
#pragma once

#include <webkit2/webkit2.h>

namespace vela::gtk::compat {

// The oldest engine the shell runs with.
inline constexpr unsigned kMinWebKitMajor = 2;
inline constexpr unsigned kMinWebKitMinor = 40;

// The engine version at run time (the library actually loaded, not the headers).
inline unsigned WebKitMajor() { return webkit_get_major_version(); }
inline unsigned WebKitMinor() { return webkit_get_minor_version(); }
inline bool WebKitIsRecentEnough() {
  return WebKitMajor() > kMinWebKitMajor || (WebKitMajor() == kMinWebKitMajor && WebKitMinor() >= kMinWebKitMinor);
}

}  // namespace vela::gtk::compat
