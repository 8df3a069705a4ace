// Link stand-ins for the window tests' program only, for core parts the Windows build has
// not got yet: the update checker (its transport is not on Windows yet) and the packaged
// router (a Linux service; Windows serves pages through http.sys). The tests that exercise
// them run in the Linux build; here the checker never finds an update and no router is
// installed.
#include "content/PackagedRouter.h"
#include "update/uWebUpdate.h"

namespace vela {

bool PackagedRouterInstalled(const std::string&) { return false; }

}  // namespace vela

namespace vela::update {

namespace {

constexpr char kNotBuilt[] = "the update check is not in the Windows build yet";

}  // namespace

WebUpdateEnvironment DefaultWebUpdateEnvironment(const std::string& exeFileName) {
  WebUpdateEnvironment env;
  env.exeFileName = exeFileName;
  return env;
}

TWebUpdate::TWebUpdate(WebUpdateEnvironment env) : env_(std::move(env)) {}
void TWebUpdate::SetURL(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}
bool TWebUpdate::NewVersionAvailable(const IUpdateTransport::StopRequest&) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopReason_ = kNotBuilt;
  stopped_ = true;
  return false;
}
std::optional<std::vector<std::string>> TWebUpdate::NewWhatsNew() const { return std::nullopt; }
std::string TWebUpdate::NewVersionInfo() const { return {}; }
Status TWebUpdate::DoUpdate(const UpdateProgress&) { return Error{kNotBuilt}; }
std::string TWebUpdate::StopReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopReason_;
}
std::string TWebUpdate::StoppedVersion() const { return {}; }

}  // namespace vela::update
