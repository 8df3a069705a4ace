// Files the pages save (links that download, "Save Image As"): the user picks where in the
// desktop's save dialog, and a failure is told.
#pragma once

#include <string>

#include "platform/BrowserEvents.h"
#include "platform/Dialogs.h"
#include "startup/uOptions_Param.h"

namespace vela {

// The name the save dialog offers: the suggested name without any folder part or control
// characters; the last part of the address's path when there is none; else "download".
std::string SaveNameFor(const std::string& suggestedName, const std::string& uri);

// The save dialog in the program's language (English for EX_Language_ID 2, else Chinese).
platform::SaveFileRequest SaveFileRequestFor(const std::string& name, const OptionSet& options);

// The text of the message that tells a failed download.
std::string DownloadFailedText(const platform::DownloadResult& result);

}  // namespace vela
