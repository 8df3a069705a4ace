// The script object "Demo": who gets it, its methods and what they do, the power actions'
// flags, the registration switches and the scripts that expose host objects to pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "app/RegistrationSwitches.h"
#include "features/uMyAutomation.h"
#include "features/uPowerOFF.h"

namespace vela {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives a form over fake platform objects and reads back what reached the fake browser, the
// platform log and the recorded power actions. Tests on the fixture set the options before they
// call ShownForm, so the script object is registered with its origin and path by the time the view
// is inspected. A page's call is played with PageCallsHostObject, and its effect is read from the
// fakes' actions, boxes and termination flag. The plain tests further down need no form: they pass
// addresses, flags and arguments straight to the functions that write the scripts, pick a power
// action or read a start switch.
class ScriptObjectTest : public test::FormFixture {};

TEST_F(ScriptObjectTest, NoObjectWithoutTheOption) {
  auto form = ShownForm();
  // The platform log and the view's own list are two separate records, so an object added by
  // another route would still show up in one of them.
  EXPECT_EQ(Count("hostobject:Demo"), 0u);
  EXPECT_TRUE(Browser(form->WebView()).hostObjects.empty());
}

TEST_F(ScriptObjectTest, TheObjectIsAddedBeforeTheFirstNavigation) {
  options.EX_Supports_API = true;
  auto form = ShownForm();
  auto added = std::find(platform.log.begin(), platform.log.end(), "hostobject:Demo");
  auto navigated = std::find(platform.log.begin(), platform.log.end(), std::string("navigate:") + kStart);
  // Both searches must have found something before the positions are compared. A missing
  // navigation would give the end iterator, which lies after each entry, and the order check would
  // pass for nothing.
  ASSERT_NE(added, platform.log.end());
  ASSERT_NE(navigated, platform.log.end());
  EXPECT_LT(added, navigated);

  ASSERT_EQ(Browser(form->WebView()).hostObjects.size(), 1u);
  const platform::HostObject& demo = Browser(form->WebView()).hostObjects[0];
  EXPECT_EQ(demo.name, "Demo");
  EXPECT_EQ(demo.origin, "http://localhost");  // the local server's start address
  std::vector<std::string> methods;
  for (const platform::HostObjectMethod& m : demo.methods) {
    // Name, dispatch id and number of text parameters are joined into one text, such as
    // ChangeSkin/205/1, so a single ordered comparison covers the three values and the sequence of
    // the methods.
    methods.push_back(m.name + "/" + std::to_string(m.dispatchId) + "/" + std::to_string(m.textParameters));
  }
  EXPECT_THAT(methods,
              ElementsAre("CloseProgram/201/0", "PowerOff/202/0", "LogOff/203/0", "Reboot/204/0", "ChangeSkin/205/1"));
}

TEST_F(ScriptObjectTest, UrlModeGivesTheObjectToTheOriginOfTheConfiguredAddress) {
  options.EX_Supports_API = true;
  options.EX_is_URL = true;
  // The address is written with an upper-case letter in the host and with the default port. The
  // origin expected below has neither, and no path, because a page's location.origin is spelled
  // that way and the scripts compare the two as plain strings.
  options.EX_Web_URL_File = "https://Example.org:443/app/start.html";
  auto form = ShownForm();
  ASSERT_EQ(Browser(form->WebView()).hostObjects.size(), 1u);
  EXPECT_EQ(Browser(form->WebView()).hostObjects[0].origin, "https://example.org");
}

TEST_F(ScriptObjectTest, LocalPagesGetTheObjectOnlyUnderTheirRunFolder) {
  options.EX_Supports_API = true;
  auto form = ShownForm();
  ASSERT_EQ(Browser(form->WebView()).hostObjects.size(), 1u);
  const platform::HostObject& demo = Browser(form->WebView()).hostObjects[0];
  EXPECT_EQ(demo.origin, "http://localhost");
  // The closing slash belongs to the prefix. Without it a folder such as /PAGEHOST/1234/ would
  // match the prefix of run 123 as well.
  EXPECT_EQ(demo.pathPrefix, "/PAGEHOST/123/");
  EXPECT_EQ(platform::HostObjectUrlPattern(demo), "http://localhost/PAGEHOST/123/*");
  // Both scripts check the path as well as the origin.
  platform::HostObjectScripts scripts = platform::HostObjectScriptsFor(demo, "e", "h");
  // The slice length has to equal the length of the prefix: /PAGEHOST/123/ has 14 characters, so
  // the first 14 characters of the page's path are compared. For /PAGEHOST/1234/ they are
  // /PAGEHOST/1234, which differs in its last character.
  for (const std::string* script : {&scripts.page, &scripts.bridge}) {
    EXPECT_THAT(*script, HasSubstr(R"(location.pathname.slice(0, 14) !== "/PAGEHOST/123/")"));
  }
}

TEST_F(ScriptObjectTest, UrlModeOriginFollowsTheFirstLoadsRedirects) {
  options.EX_Supports_API = true;
  options.EX_is_URL = true;
  struct Row {
    const char* configured;
    const char* start;                   // the address the view loads
    std::vector<const char*> redirects;  // of the first load
    const char* origin;                  // the object's origin after them
  } rows[] = {
      {"http://example.org:8080/app/", "http://example.org:8080/app/", {}, "http://example.org:8080"},
      {"example.org/app", "http://example.org/app", {"https://example.org/app"}, "https://example.org"},
      {"http://example.org/",
       "http://example.org/",
       {"https://example.org/", "https://www.example.org/"},
       "https://www.example.org"},
      {"/opt/app/index.html", "file:///opt/app/index.html", {}, "file://"},
  };
  // The rows go from no redirect, through a change of scheme, to two redirects in a row, where the
  // last address decides. An address configured without a scheme is first loaded over http, and a
  // plain path is loaded as a file address.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured);
    options.EX_Web_URL_File = row.configured;
    // The log belongs to the fixture and keeps growing over the rows, so it is emptied before each
    // form to make the navigation count below that of this row alone.
    platform.log.clear();
    auto form = ShownForm();
    test::FakeBrowser& view = Browser(form->WebView());
    EXPECT_EQ(Count(std::string("navigate:") + row.start), 1u);
    for (const char* to : row.redirects) view.Redirected(to);
    ASSERT_FALSE(view.hostObjects.empty());
    // The newest entry is read, not the first, because a redirect can add a further registration
    // to the list with the new origin.
    EXPECT_EQ(view.hostObjects.back().origin, row.origin);
    EXPECT_EQ(view.hostObjects.back().pathPrefix, "");  // URL mode: the whole origin
    // Once the first page has loaded, a redirect elsewhere moves nothing.
    view.DomContentLoaded();
    // The count is taken after the first page has loaded, so the late redirect is measured by
    // itself, apart from the registrations that the earlier redirects caused.
    const size_t objects = view.hostObjects.size();
    view.Redirected("https://elsewhere.example/");
    EXPECT_EQ(view.hostObjects.size(), objects);
    EXPECT_EQ(view.hostObjects.back().origin, row.origin);
  }
}

TEST(HostObjectScripts, UrlPatternsNameTheHostWithoutAPort) {
  struct Row {
    const char* origin;
    const char* prefix;
    const char* pattern;
  } rows[] = {
      {"http://localhost", "/PAGEHOST/7/", "http://localhost/PAGEHOST/7/*"},
      {"http://127.0.0.1:8125", "", "http://127.0.0.1/*"},
      {"https://example.org:8443", "", "https://example.org/*"},
      {"http://[::1]:8080", "", "http://[::1]/*"},
      {"http://[::1]", "", "http://[::1]/*"},
      {"file://", "", "file:///*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.origin);
    platform::HostObject object{.name = "Demo", .methods = {}, .origin = row.origin, .pathPrefix = row.prefix};
    EXPECT_EQ(platform::HostObjectUrlPattern(object), row.pattern);
  }
}

TEST(HostObjectScripts, AWrongNumberOfArgumentsIsRejectedInThePage) {
  test::FakePlatform platform;
  TmyAutomation automation(platform.app, platform.power);
  platform::HostObjectScripts scripts =
      platform::HostObjectScriptsFor(automation.Describe("http://localhost"), "e", "h");
  // The page's part throws (the promise form rejects) before any event leaves; the bridge
  // still drops a call of the wrong length.
  EXPECT_THAT(scripts.page, HasSubstr("if (args.length !== count) throw new TypeErr("));
  // A missing argument must not be turned into an empty text. ChangeSkin called with nothing would
  // otherwise look like a valid call with one empty argument.
  EXPECT_THAT(scripts.page, ::testing::Not(HasSubstr("=== undefined ? ''")));
  // The list that reaches the bridge holds one entry besides the arguments, hence the added 1. For
  // ChangeSkin, with one text parameter, the list must have exactly two entries, and for PowerOff
  // exactly one.
  EXPECT_THAT(scripts.bridge, HasSubstr("list.length !== m[2] + 1"));
}

TEST_F(ScriptObjectTest, EveryTabViewGetsItsOwnObject) {
  options.EX_Supports_API = true;
  options.EX_TabStyle = true;
  auto form = ShownForm();
  TPageControl& tabs = *form->PageControl();
  // Each window that the first page opens becomes a further tab, so two addresses and the starting
  // view make the three tabs expected below.
  for (const char* uri : {"http://localhost/b.html", "http://localhost/c.html"}) {
    (void)Browser(tabs.ViewOf(0)).PageOpensWindow({.uri = uri});
  }
  ASSERT_EQ(tabs.TabCount(), 3);
  EXPECT_EQ(Count("hostobject:Demo"), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(Browser(tabs.ViewOf(i)).hostObjects.size(), 1u);
}

TEST_F(ScriptObjectTest, CloseProgramEndsWithoutTheCloseChecks) {
  options.EX_Supports_API = true;
  options.EX_ExitPassword = "secret";  // would be asked for on a close of the window
  options.EX_Minimize_to_Tray_on_Close = true;
  auto form = ShownForm();
  // The page's call only posts the end of the program. RunPosted below plays the message loop's
  // next turn, which is where termination happens.
  Browser(form->WebView()).PageCallsHostObject("Demo", kDispCloseProgram);
  EXPECT_FALSE(platform.app.terminated);  // the call returns first
  platform.app.RunPosted();
  EXPECT_TRUE(platform.app.terminated);
  EXPECT_TRUE(platform.dialogs.shown.empty());
  EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(ScriptObjectTest, MethodsReachThePowerActionsAndIgnoreTheirOutcome) {
  options.EX_Supports_API = true;
  auto form = ShownForm();
  test::FakeBrowser& view = Browser(form->WebView());
  // The style is remembered before the calls, so that the comparison at the end shows that
  // ChangeSkin left it alone, both with an empty name and with a real one.
  const std::string style = form->Window().Style();
  // Each power action reports a failure from here on. The test then expects no message box and no
  // end of the program, so the outcome goes nowhere.
  platform.power.result = Error{"not allowed"};
  view.PageCallsHostObject("Demo", kDispPowerOff);
  view.PageCallsHostObject("Demo", kDispLogOff);
  view.PageCallsHostObject("Demo", kDispReboot);
  view.PageCallsHostObject("Demo", kDispChangeSkin, {""});
  view.PageCallsHostObject("Demo", kDispChangeSkin, {"Carbon"});
  // Calls that name no method or carry the wrong arguments do nothing.
  view.PageCallsHostObject("Demo", 206);
  // PowerOff takes no text, so a call with one has the wrong length and is dropped. That is why
  // poweroff appears only once in the list checked below.
  view.PageCallsHostObject("Demo", kDispPowerOff, {"now"});
  view.PageCallsHostObject("Other", kDispReboot);
  EXPECT_THAT(platform.power.actions, ElementsAre("poweroff", "logoff", "reboot"));
  EXPECT_TRUE(platform.boxes.shown.empty());
  EXPECT_FALSE(platform.app.terminated);
  EXPECT_EQ(form->Window().Style(), style);  // ChangeSkin changes nothing
}

TEST_F(ScriptObjectTest, AFailureToAddTheObjectIsToldAndTheViewGoesOn) {
  options.EX_Supports_API = true;
  platform.browserStart = Status::Ok();
  auto form = MakeForm();
  // The view exists once the form does; make its engine refuse the object.
  Browser(form->WebView()).hostObjectResult = Error{"refused"};
  // Showing the form is what adds the object, so the refusal has to be set before this call and
  // after MakeForm has created the view.
  form->Window().Show();
  ASSERT_EQ(platform.boxes.shown.size(), 1u);
  EXPECT_EQ(platform.boxes.shown[0].text, "装载AddHostObject 出现错误: refused");
  EXPECT_TRUE(form->WebView()->Active());
  EXPECT_EQ(Count(std::string("navigate:") + kStart), 1u);
}

TEST(PowerActions, FlagsNameTheActions) {
  EXPECT_EQ(kPowerOffFlags, 12u);
  EXPECT_EQ(kLogOffFlags, 4u);
  EXPECT_EQ(kRebootFlags, 6u);
  struct Row {
    uint32_t flags;
    const char* action;  // nullptr: none
  } rows[] = {{12, "poweroff"}, {4, "logoff"}, {6, "reboot"}, {8, nullptr}, {0, nullptr}, {5, nullptr}};
  // Only the three exact values lead to an action; they are not tested bit by bit. 8 and 4 are
  // both contained in 12, yet 8 alone does nothing while 4 logs off, and 5 does nothing although
  // it contains 4.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    for (bool accepted : {true, false}) {
      test::FakePowerActions power;
      if (!accepted) power.result = Error{"refused"};
      // The result is true only when the flags name an action and the platform accepts it. A
      // refused action has still been asked for, so it appears in the recorded list in both
      // passes.
      EXPECT_EQ(ExitWindowsWithPrivilege(power, row.flags), row.action != nullptr && accepted);
      if (row.action) {
        EXPECT_THAT(power.actions, ElementsAre(row.action));
      } else {
        EXPECT_TRUE(power.actions.empty());
      }
    }
  }
}

TEST(RegistrationSwitches, EndOnlyForTheFourRegistrationSwitches) {
  struct Row {
    const char* argument;
    StartSwitch kind;
  } rows[] = {
      {"/REGSERVER", StartSwitch::kRegister},
      {"-regserver", StartSwitch::kRegister},
      {"/UnRegServer", StartSwitch::kUnregister},
      {"-unregserver", StartSwitch::kUnregister},
      {"/regserverperuser", StartSwitch::kRegisterPerUser},
      {"-UNREGSERVERPERUSER", StartSwitch::kUnregisterPerUser},
      {"/Automation", StartSwitch::kAutomation},
      {"-EMBEDDING", StartSwitch::kEmbedding},
      {"REGSERVER", StartSwitch::kNone},
      {"--regserver", StartSwitch::kNone},
      {"/regserver2", StartSwitch::kNone},
      {"/", StartSwitch::kNone},
      {"", StartSwitch::kNone},
  };
  // Exactly one leading slash or dash is taken off and the rest is compared as a whole without
  // regard to case. With --regserver a dash is left over, and /regserver2 has a character too
  // many, so neither is a switch.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(ParseStartSwitch(row.argument), row.kind);
    // The switch stands last, behind an unrelated argument, so the search has to go through the
    // whole list and not stop at the first entry.
    const char* argv[] = {"prog", "--other", row.argument};
    // Automation and embedding are recognised as start switches but do not count as registration,
    // so the program is not ended for them.
    const bool registration = row.kind == StartSwitch::kRegister || row.kind == StartSwitch::kUnregister ||
                              row.kind == StartSwitch::kRegisterPerUser || row.kind == StartSwitch::kUnregisterPerUser;
    EXPECT_EQ(HasRegistrationSwitch(3, argv), registration);
  }
  const char* alone[] = {"/regserver"};
  EXPECT_FALSE(HasRegistrationSwitch(1, alone));  // the program's own name is no switch
}

TEST(HostObjectScripts, OriginsAreSerialisedAsPagesReadThem) {
  struct Row {
    const char* url;
    const char* origin;
  } rows[] = {
      {"http://localhost:80/PAGEHOST/1/index.html", "http://localhost"},
      {"http://LOCALHOST:8080/x", "http://localhost:8080"},
      {"https://example.org:443/", "https://example.org"},
      {"https://user:pw@example.org:8443/a?b#c", "https://example.org:8443"},
      {"http://[::1]:80/", "http://[::1]"},
      {"http://[::1]/", "http://[::1]"},
      {"file:///home/u/app/index.html", "file://"},
      {"about:blank", ""},
      {"ftp://example.org/", ""},
      {"no address", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // A port is dropped only when it is the default of its scheme: 80 goes for http, while 8080
    // and 8443 stay. User name, path, query and fragment go as well. Addresses with a scheme
    // outside http, https and file give an empty origin.
    EXPECT_EQ(platform::OriginOf(row.url), row.origin);
  }
}

TEST(HostObjectScripts, BothScriptsCheckTheOriginAndListTheMethodsInOrder) {
  test::FakePlatform platform;
  TmyAutomation automation(platform.app, platform.power);
  platform::HostObject demo = automation.Describe("http://localhost");
  platform::HostObjectScripts scripts = platform::HostObjectScriptsFor(demo, "call-event", "handler");
  // Each method is written as its name, dispatch id and number of text parameters. The bridge's
  // length check reads that third value as m[2], so the order inside the triples must not change.
  const std::string methods =
      R"([["CloseProgram",201,0],["PowerOff",202,0],["LogOff",203,0],["Reboot",204,0],["ChangeSkin",205,1]])";
  for (const std::string* script : {&scripts.page, &scripts.bridge}) {
    EXPECT_THAT(*script, HasSubstr(R"(if (location.origin !== "http://localhost") return;)"));
    EXPECT_THAT(*script, HasSubstr(methods));
    EXPECT_THAT(*script, HasSubstr(R"("call-event")"));
  }
  EXPECT_THAT(scripts.page, HasSubstr(R"(hostObjects, "Demo")"));
  EXPECT_THAT(scripts.page, HasSubstr(R"(hostObjects.sync, "Demo")"));
  EXPECT_THAT(scripts.bridge, HasSubstr(R"(messageHandlers["handler"])"));
  // Only the bridge script may reach the message handler. The page's script hands a call over
  // through the event whose name both scripts share.
  EXPECT_THAT(scripts.page, ::testing::Not(HasSubstr("messageHandlers")));

  // Texts are script string literals that nothing can end early.
  demo.origin = "http://a\"b\\c</script>\n";
  // The scripts are plain text built from the object at the moment of the call, so they have to be
  // built again after the origin has changed.
  scripts = platform::HostObjectScriptsFor(demo, "e", "h");
  // Quote and backslash get a backslash, while angle brackets and the line break become
  // hexadecimal escapes. Left as it is, the closing script tag could end an HTML script element in
  // the middle of the literal.
  EXPECT_THAT(scripts.page, HasSubstr(R"("http://a\"b\\c\x3c/script\x3e\x0a")"));
}

}  // namespace
}  // namespace vela
