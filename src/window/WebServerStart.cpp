/*
 * Starts the local web server and deals with a start that fails. StartWebServerOrElevate reports
 * the kind of failure and a message, and for missing rights it may hand over to RelaunchElevated,
 * which sets up the router through an elevated copy and ends this process. The caller can pass the
 * same kind and message to ServeFailurePageAddress, which turns them into a page that needs no
 * server.
 */
#include "window/WebServerStart.h"

#include <cstdio>

#include "content/PackagedRouter.h"
#include "support/MarkupEscape.h"

namespace vela {
namespace {

// Every byte outside the unreserved characters as %XX, so the page survives as a data: URL.
std::string PercentEncode(const std::string& text) {
  std::string out;
  // The unsigned type matters: a UTF-8 byte such as 0xE6 must reach the format as 230 to give
  // "%E6"; as a negative char it would be widened to more than two digits.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Both pointers refer to string literals, so the struct can be returned and copied freely.
struct FailureText {
  const char* title;
  const char* reason;
};

FailureText TextFor(ServeFailure failure, bool chinese) {
  switch (failure) {
    case ServeFailure::kNoRights:
      return chinese ? FailureText{"本地Web服务未能启动",
                                   "本程序没有使用80端口的权限，本机也没有安装本地Web路由。请重新打开本程序，"
                                   "并在询问时同意以管理员权限完成设置。"}
                     : FailureText{"The local web service could not start",
                                   "This program may not use port 80, and no local web router is installed on "
                                   "this computer. Open the program again and allow the set-up with administrator "
                                   "privileges when asked."};
    case ServeFailure::kPortHeld:
      return chinese ? FailureText{"本地Web服务未能启动",
                                   "80端口已被其他程序（或其他用户的程序）占用。请关闭该程序，或请管理员安装本地Web"
                                   "路由，然后重新打开本程序。"}
                     : FailureText{"The local web service could not start",
                                   "Port 80 is held by another program (or another user's program). Close that "
                                   "program, or ask an administrator to install the local web router, then open "
                                   "this program again."};
    case ServeFailure::kRouterRefused:
      return chinese ? FailureText{"本地Web服务未能启动",
                                   "本地Web路由拒绝了本程序的注册。请重新打开本程序；如果问题仍然存在，请联系管理员。"}
                     : FailureText{"The local web service could not start",
                                   "The local web router refused this program's registration. Open the program "
                                   "again; if this keeps happening, contact your administrator."};
    // The one failure of a server that was already running, hence the title "stopped" instead of
    // "could not start".
    case ServeFailure::kSegmentTaken:
      return chinese ? FailureText{"本地Web服务已停止",
                                   "本地Web路由重新启动时，另一个程序占用了本程序的本地网址，本程序的页面已无法显示。"
                                   "请关闭本程序后重新打开。"}
                     : FailureText{"The local web service stopped",
                                   "While the local web router restarted, another program took this program's local "
                                   "web address, so its pages can no longer be shown. Close this program and open it "
                                   "again."};
    default:
      return chinese ? FailureText{"本地Web服务未能启动", "本程序的本地Web服务未能启动。"}
                     : FailureText{"The local web service could not start",
                                   "This program's local web service could not start."};
  }
}

}  // namespace

std::string ServeFailurePageAddress(ServeFailure failure, int languageId, const std::string& detail) {
  // Every value other than 0 and 1 gets English here, so the page has a text for any language id.
  const bool chinese = languageId == 0 || languageId == 1;
  const FailureText text = TextFor(failure, chinese);
  std::string html = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + text.title +
                     "</title></head><body style=\"font-family:sans-serif;margin:2em;background:#f6f6f6\"><h2>" +
                     text.title + "</h2><p>" + text.reason + "</p>";
  // Only the detail is escaped, as the titles and reasons are literals of this file.
  // Percent-encoding does not replace this step: the browser undoes it before it reads the HTML,
  // and a "<" in the detail would then start a tag.
  if (!detail.empty()) html += "<p style=\"color:#666\"><small>" + EscapeMarkup(detail) + "</small></p>";
  html += "</body></html>";
  return "data:text/html;charset=utf-8," + PercentEncode(html);
}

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

// False also follows a successful relaunch: this process still has no server, although its restart
// is scheduled and Terminate has been called. The caller must therefore be able to carry on after
// false.
bool StartWebServerOrElevate(ElevationContext& context, uint16_t port, std::string& errmsg, ServeFailure* failure) {
  errmsg.clear();
  if (failure) *failure = ServeFailure::kNone;
  const ElevationQuestion question = ElevationQuestionFor(context.languageId);
  if (context.server.StartWebServer(errmsg, port)) return true;
  // Read right after the failed start, since it describes the last one.
  const ServeFailure why = context.server.LastStartFailure();
  if (failure) *failure = why;
  // Only the router's installation gives the rights that were missing; a port held by
  // another program stays held, and asking again after each restart would never end.
  if (why != ServeFailure::kNoRights) return false;
  // The router's package is installed but does not answer: a self-installed copy would only
  // override the package's units, so the program asks nothing and says what to start.
  if (context.packagedRouterInstalled ? context.packagedRouterInstalled() : PackagedRouterInstalled()) {
    // Replaces the kNoRights stored above, whose page text would advise allowing a set-up that is
    // not offered in this case. The general text is shown instead, and the advice added to
    // `errmsg` can serve as its detail.
    if (failure) *failure = ServeFailure::kOther;
    errmsg += (errmsg.empty() ? "" : "; ") + std::string(
                                                 "the router's package vela-http-router is installed but does not "
                                                 "answer: systemctl enable --now vela-http-router.socket");
    return false;
  }

  platform::MessageBoxRequest request;
  request.text = question.text;
  request.caption = question.caption;
  request.icon = platform::MessageIcon::kInformation;
  request.buttons = platform::MessageButtons::kYesNo;
  // With No as the default button, confirming the box without choosing does not start the elevated
  // copy.
  request.defaultButton = platform::MessageResult::kNo;
  // The result is not needed: if the relaunch fails, the program keeps running and `failure` still
  // says kNoRights.
  if (context.boxes.ShowMessage(request) == platform::MessageResult::kYes) RelaunchElevated(context);
  return false;
}

bool RelaunchElevated(ElevationContext& context) {
  const int rc = context.launcher.RunAndWait({kPkexecPath, context.programPath, kReserveUrlOnlySwitch});
  // On anything but 0 nothing is scheduled or ended, so the user keeps the running program.
  if (rc != 0) return false;
  // The restart is scheduled first, while this process is still running normally; Terminate then
  // ends it. Without a scheduler the program just ends.
  if (context.scheduleRestart) context.scheduleRestart();
  context.app.Terminate();
  return true;
}

}  // namespace vela
