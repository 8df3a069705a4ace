/*
 * Chooses the name a download is offered under, asks the user where to save it and reports a
 * failure. The starting handler feeds the result of SaveNameFor to a save dialog and writes the
 * chosen path back into the request; the finished handler shows a message only when the result is
 * not ok.
 */
#include "window/Downloads.h"

#include "window/uVela_Run_From.h"

namespace vela {

namespace {

// The last path segment of an address with a host, without query or fragment; empty when
// none (data: and other addresses without a path).
std::string LastSegmentOf(const std::string& uri) {
  std::string path = uri;
  // The query goes first, because a slash inside it would otherwise be taken for the last one:
  // "/x/f.zip?v=a/b" must give "f.zip".
  if (const size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  const size_t scheme = path.find("://");
  if (scheme == std::string::npos) return {};
  // Starts behind "://" so that its slashes don't count as a path; an address with only a host
  // gives an empty name.
  const size_t slash = path.find('/', scheme + 3);
  if (slash == std::string::npos) return {};
  return path.substr(path.find_last_of('/') + 1);
}

// Folder separators and control characters go; names made only of dots are no names.
std::string CleanName(const std::string& text) {
  std::string name = text;
  // Both kinds of slash separate folders here, so "..\a/b.txt" becomes "b.txt".
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  for (char c : name) {
    // Without the cast, the bytes of non-ASCII UTF-8 letters would be negative where char is
    // signed, and would be dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  // Also true for an empty text, so the caller needs only one test.
  if (out.find_first_not_of('.') == std::string::npos) return {};
  return out;
}

}  // namespace

std::string SaveNameFor(const std::string& suggestedName, const std::string& uri) {
  if (std::string name = CleanName(suggestedName); !name.empty()) return name;
  if (std::string name = CleanName(LastSegmentOf(uri)); !name.empty()) return name;
  return "download";
}

platform::SaveFileRequest SaveFileRequestFor(const std::string& name, const OptionSet& options) {
  const bool english = options.EX_Language_ID == 2;
  return platform::SaveFileRequest{.caption = english ? "Save As" : "另存为",
                                   .suggestedName = name,
                                   .acceptButton = english ? "_Save" : "保存(_S)",
                                   .cancelButton = english ? "_Cancel" : "取消(_C)"};
}

std::string DownloadFailedText(const platform::DownloadResult& result) {
  return "The file could not be saved:\n" + result.destination + "\n\n" + result.error;
}

void TVela_Run_Form::WebViewDownloadStarting(platform::DownloadRequest& request) {
  const platform::DialogResult chosen = ctx_.platform.Dialogs().ShowDialog(
      SaveFileRequestFor(SaveNameFor(request.suggestedName, request.uri), ctx_.options), window_.get());
  const auto* file = std::get_if<platform::SaveFileResult>(&chosen);
  // Any result other than a chosen file, such as a cancelled dialog, leaves the destination empty.
  request.destination = file ? file->path : std::string();
}

void TVela_Run_Form::WebViewDownloadFinished(const platform::DownloadResult& result) {
  if (result.ok) return;
  platform::MessageBoxRequest request;
  request.text = DownloadFailedText(result);
  request.caption = window_->Caption();
  request.icon = platform::MessageIcon::kError;
  ctx_.platform.MessageBoxes().ShowMessage(request);
}

}  // namespace vela
