#include "window/WebServerStart.h"

namespace vela {

ElevationQuestion ElevationQuestionFor(int languageId) {
  switch (languageId) {
    case 0:
    case 1:
      return {"首次打开，需要管理员权限设置Web服务，确认设置吗(Y/N)？", "提示"};
    case 2:
      return {
          "First launch requires administrator privileges to configure the web service. Confirm "
          "configuration(Y/N)?",
          "Information"};
    default:
      return {};
  }
}

bool StartWebServerOrElevate(ElevationContext& context, uint16_t port, std::string& errmsg) {
  errmsg.clear();
  const ElevationQuestion question = ElevationQuestionFor(context.languageId);
  if (context.server.StartWebServer(errmsg, port)) return true;

  platform::MessageBoxRequest request;
  request.text = question.text;
  request.caption = question.caption;
  request.icon = platform::MessageIcon::kInformation;
  request.buttons = platform::MessageButtons::kYesNo;
  request.defaultButton = platform::MessageResult::kNo;
  if (context.boxes.ShowMessage(request) == platform::MessageResult::kYes) RelaunchElevated(context);
  return false;
}

bool RelaunchElevated(ElevationContext& context) {
  const int rc = context.launcher.RunAndWait({kPkexecPath, context.programPath, kReserveUrlOnlySwitch});
  if (rc != 0) return false;
  if (context.scheduleRestart) context.scheduleRestart();
  context.app.Terminate();
  return true;
}

}  // namespace vela
