// WebView2.h includes the Windows SDK's EventToken.h, which MinGW-w64 does not ship; it only
// needs the token type that event registrations return.
#pragma once
#include <stdint.h>
typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
