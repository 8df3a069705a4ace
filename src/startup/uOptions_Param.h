// The option set that the packer writes into every packaged program, and the run-time
// values that several parts of the program share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "startup/JsonObject.h"
#include "support/Result.h"

namespace vela {

// One immutable value, filled once at start-up and handed to every subsystem.
// Defaults: false, 0, empty text, 0.0.
struct OptionSet {
#define VELA_KIND_Bool bool
#define VELA_KIND_Int int32_t
#define VELA_KIND_Text std::string
#define VELA_KIND_DateTime double
#define X(kind, key) VELA_KIND_##kind key{};
#include "startup/OptionKeys.inc"
#undef X
};

// Accessors with the option set's reading rules (each given the object and the key).
// Text: a string, or a number's literal text; otherwise empty.
std::string ReadText(const JsonValue& object, std::string_view key);
// Bool: JSON true or false only; otherwise false.
bool ReadBool(const JsonValue& object, std::string_view key);
// Date-time: a number as a 64-bit float; otherwise 0.0.
double ReadDateTime(const JsonValue& object, std::string_view key);
// Int: a number whose literal is a 32-bit integer; another kind gives 0; a number that is
// not such a literal (1.5, 1e3, 2147483648) is an error that ends start-up.
Result<int32_t> ReadInt(const JsonValue& object, std::string_view key);

// Fills every option from a JSON object; an error names the first failed conversion.
Result<OptionSet> LoadOptions(const JsonValue& object);

// "YYYY-MM-DD hh:mm:ss" of a date-time given as days since 1899-12-30.
std::string FormatDateTime(double days);

// Values shared at run time that are not options. (The web server's run segment is not
// among them: TDataModule_WebServer keeps it and gives out the start address.)
struct SharedRunValues {
  // Per-program browser folder, set while the main window is created.
  std::string BrowserDataFolder;
  // True once any browser of the program has loaded a document; read by the splash.
  std::atomic<bool> PageLoaded{false};
  // Splash deadline, as days since 1899-12-30.
  double SplashDeadline = 0.0;
};

SharedRunValues& RunValues();

}  // namespace vela
