// A program that uses the WebView2 loader as the browser view will, against the stand-in
// runtime (StandIn.h): loaded with LoadLibrary, environment, then controller, then web view,
// settings and event handlers, a navigation, then events the test raises through the command
// file; the stand-in's record of calls is checked line by line. The version check reads the
// version the stand-in is told to report.
#include <WebView2.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "os/win32/Wide.h"
#include "webview2/RuntimeVersion.h"

namespace vela::webview2 {
namespace {

using os::win32::Narrow;
using os::win32::Widen;

// One COM event or completion handler: Invoke calls `function`.
template <class Interface, class First, class Second>
class Callback final : public Interface {
 public:
  // The interface's IID is passed in because QueryInterface has to compare it at run time. A new
  // object starts with one reference, which belongs to whoever called `new` and has to be given up
  // with Release once the handler has been handed over.
  Callback(REFIID iid, std::function<HRESULT(First, Second)> function) : iid_(iid), function_(std::move(function)) {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because `delete this` takes the member with it, and the
    // return value is still needed afterwards.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Only IUnknown and the one handler interface are answered. Success adds a reference that the
    // caller must release; a refusal also clears the out pointer, so the caller is not left with a
    // stale value.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The functions the tests pass in capture the test body's locals by reference, so a handler may
  // be invoked only while that body is still running.
  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return function_(first, second); }

 private:
  // Private, so that an instance cannot live on the stack or be deleted directly; Release is the
  // way it ends.
  ~Callback() = default;
  IID iid_;
  std::function<HRESULT(First, Second)> function_;
  // A plain integer, not an atomic: AddRef and Release must come from one thread, which here is
  // the test's thread that also pumps the messages.
  ULONG references_ = 1;
};

// A COM pointer owner.
template <class T>
class Com {
 public:
  Com() = default;
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would then release one reference twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // For out parameters. The old pointer is released first, then the address of the emptied slot is
  // handed out. Whatever is written there is taken over without an AddRef, so a getter's result
  // fits as it is, while a borrowed pointer needs an AddRef before it is stored.
  T** put() {
    reset();
    return &p_;
  }
  // Lends the pointer without adding a reference; it is good only as long as this owner keeps it.
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The smallest script object: an IDispatch without members.
class EmptyDispatch final : public IDispatch {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A count of 0 tells the caller there is no type information to ask for, which agrees with
  // GetTypeInfo answering E_NOTIMPL. The comma expression stores the count and then yields S_OK.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Every name is unknown, so a caller gets no DISPID to use, and Invoke refuses whichever one it
  // is given.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~EmptyDispatch() = default;
  ULONG references_ = 1;
};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Takes over a string that a getter allocated: the text is copied out before the memory is freed.
// Null gives an empty string, and CoTaskMemFree accepts null, so a getter that left its pointer
// null needs no special case.
std::string Take(LPWSTR text) {
  std::string out = text ? Narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

// Opens the file anew on each call, so a polling caller sees the lines added since the last look.
// A file that does not exist yet gives an empty list. Binary mode leaves the bytes as written, so
// a carriage return would stay in the line and fail the comparison.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebView2 needs a single-threaded apartment whose thread pumps messages. SUCCEEDED also
    // accepts S_FALSE, the answer when COM was already initialised on this thread.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    log_ = folder_ / "calls.log";
    commands_ = folder_ / "commands.txt";
    test::WriteFileText(commands_, "");
    SetEnvironmentVariableW(L"VELA_WV2_STANDIN_LOG", Widen(log_).c_str());
    SetEnvironmentVariableW(L"VELA_WV2_STANDIN_COMMANDS", Widen(commands_).c_str());
    // Set again for each test because environment variables belong to the whole process, and the
    // version test leaves another value behind.
    SetEnvironmentVariableW(L"VELA_WV2_STANDIN_VERSION", L"120.0.2210.91");
    loader_ = LoadLibraryW(Widen(VELA_WV2_STANDIN).c_str());
    ASSERT_NE(loader_, nullptr) << "cannot load " << VELA_WV2_STANDIN << ": " << GetLastError();
    // GetProcAddress returns a generic function pointer; the step through void* avoids the
    // compiler's warning about casting between unrelated function types. A missing export gives
    // null, which the assertions below catch.
    create_ = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    version_ = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(version_, nullptr);
  }
  // Runs after the test body has returned, so its Com locals have released their interfaces before
  // COM is shut down on this thread.
  void TearDown() override {
    // The loader stays loaded, as it does in the shell: a timer of it may still be queued.
    CoUninitialize();
  }

  // Runs the thread's messages until `done` or a generous deadline for a loaded machine.
  bool PumpUntil(const std::function<bool()>& done) {
    ULONGLONG deadline = GetTickCount64() + 60000;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // pumping, and one fulfilled by the last round of messages still counts.
    while (!done()) {
      if (GetTickCount64() > deadline) return false;
      MSG message;
      // Empties the queue before the condition is looked at again, so several events may have
      // arrived between two checks. Callers should wait for a state that lasts, not for one that
      // passes.
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      // With no handles this sleeps until new input arrives or 50 ms have gone by. The time limit
      // matters for conditions that no message announces, such as a new line in the record file,
      // and it keeps the loop from spinning.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return true;
  }

  void Command(const std::string& line) {
    std::ofstream out(commands_, std::ios::binary | std::ios::app);
    out << line << "\n";
  }

  test::TempDir folder_;
  std::string log_;
  std::string commands_;
  HMODULE loader_ = nullptr;
  CreateEnvironment create_ = nullptr;
  GetVersion version_ = nullptr;
};

TEST_F(StandIn, ReportsTheVersionItIsToldAndTheCheckJudgesIt) {
  struct Case {
    const wchar_t* version;
    bool tooOld;
  };
  // The cases sit on both sides of the limit: major version 111 is accepted and 110 is too old.
  // The last one carries a channel name after the number, which must not upset the check: 109 is
  // still read and judged too old.
  for (const Case& c : {Case{L"120.0.2210.91", false}, Case{L"111.0.1661.44", false}, Case{L"110.0.1587.57", true},
                        Case{L"109.0.1518.78 beta", true}}) {
    SCOPED_TRACE(Narrow(c.version));
    // No environment is created in this test, so the version export itself has to pick up the
    // changed variable on each call.
    SetEnvironmentVariableW(L"VELA_WV2_STANDIN_VERSION", c.version);
    LPWSTR reported = nullptr;
    ASSERT_EQ(version_(nullptr, &reported), S_OK);
    std::string text = Take(reported);
    EXPECT_EQ(text, Narrow(c.version));
    EXPECT_EQ(IsRuntimeTooOld(text), c.tooOld);
  }
}

TEST_F(StandIn, RecordsTheBrowserSetUpNavigationAndEventsRaisedOnCommand) {
  // A message-only window is never shown and needs no desktop space, yet gives the controller a
  // real parent handle.
  HWND window = CreateWindowExW(0, L"STATIC", L"host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  std::vector<std::string> seen;  // what the program's handlers saw, in order
  // Kept apart from the shared `token` below, which every registration overwrites.
  EventRegistrationToken titleToken{};

  auto* environmentDone =
      new Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [&](HRESULT result, ICoreWebView2Environment* made) {
            EXPECT_EQ(result, S_OK);
            // The argument is only lent for the length of the call. Without this AddRef the Com
            // owner would later release a reference it never had.
            made->AddRef();
            *environment.put() = made;
            seen.push_back("environment");
            LPWSTR version = nullptr;
            EXPECT_EQ(made->get_BrowserVersionString(&version), S_OK);
            EXPECT_EQ(Take(version), "120.0.2210.91");
            // The controller handler can run after this outer handler has returned. It therefore
            // uses only locals of the test body, which it captures by reference, and none of the
            // outer handler's own, such as `version`.
            auto* controllerDone = new Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                                ICoreWebView2Controller*>(
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                [&](HRESULT controllerResult, ICoreWebView2Controller* madeController) {
                  EXPECT_EQ(controllerResult, S_OK);
                  madeController->AddRef();
                  *controller.put() = madeController;
                  seen.push_back("controller");
                  return S_OK;
                });
            EXPECT_EQ(made->CreateCoreWebView2Controller(window, controllerDone), S_OK);
            // Gives up the reference from `new`. By COM's rules a callee that keeps the handler
            // for later holds its own reference, so the handler lives until it has been called.
            controllerDone->Release();
            return S_OK;
          });
  // S_OK means only that the request was accepted; the environment arrives in the handler once
  // messages are pumped.
  ASSERT_EQ(create_(nullptr, Widen(folder_ / "profile").c_str(), nullptr, environmentDone), S_OK);
  environmentDone->Release();
  // Waiting for the controller covers both steps, since it is requested from inside the
  // environment's handler.
  ASSERT_TRUE(PumpUntil([&] { return controller.get() != nullptr; })) << "no controller; the record:\n"
                                                                      << Joined(ReadLines(log_));

  ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
  Com<ICoreWebView2Settings> settings;
  ASSERT_EQ(view->get_Settings(settings.put()), S_OK);
  // The results of these setters are not checked here; the record must show each call with its
  // value, FALSE as 0 and TRUE as 1.
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  controller->put_Bounds(RECT{0, 0, 800, 600});

  EventRegistrationToken token{};
  // Registers a handler and then drops the reference from `new`, leaving the event source to keep
  // it alive. `addTo` is a generic lambda because each event has its own add method and handler
  // type. The token stays in `token` only until the next call.
  auto add = [&](auto* handler, auto addTo) {
    EXPECT_EQ(addTo(handler, &token), S_OK);
    handler->Release();
  };
  add(new Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::string text = Take(uri);
            // The program keeps its pages to its own server.
            if (text.rfind("http://127.0.0.1:", 0) != 0) args->put_Cancel(TRUE);
            seen.push_back("starting " + text);
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view->add_NavigationStarting(h, t); });
  add(new Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            seen.push_back(success ? "completed" : "failed");
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view->add_NavigationCompleted(h, t); });
  Com<ICoreWebView2_2> view2;
  // DOMContentLoaded was added in a later interface of the same web view, so it has to be asked
  // for. QueryInterface returns a counted pointer, which `view2` takes over.
  ASSERT_EQ(view->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(view2.put())), S_OK);
  add(new Callback<ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*>(
          IID_ICoreWebView2DOMContentLoadedEventHandler,
          [&](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*) {
            seen.push_back("loaded");
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view2->add_DOMContentLoaded(h, t); });
  add(new Callback<ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>(
          IID_ICoreWebView2DocumentTitleChangedEventHandler,
          [&](ICoreWebView2* sender, IUnknown*) {
            LPWSTR title = nullptr;
            // This event's argument carries no data, so the new title is read from the sender.
            sender->get_DocumentTitle(&title);
            seen.push_back("title " + Take(title));
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view->add_DocumentTitleChanged(h, t); });
  // Must come straight after the title registration: the next `add` overwrites `token`, and the
  // removal further down would then name another handler.
  titleToken = token;
  add(new Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            seen.push_back("new window " + Take(uri));
            // Marks the request as dealt with, so the runtime opens no window of its own. No
            // replacement is supplied either, hence handled=1 newWindow=0 in the record.
            args->put_Handled(TRUE);
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view->add_NewWindowRequested(h, t); });
  Com<ICoreWebView2_11> view11;
  ASSERT_EQ(view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put())), S_OK);
  add(new Callback<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2ContextMenuRequestedEventArgs*>(
          IID_ICoreWebView2ContextMenuRequestedEventHandler,
          [&](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
            POINT at{};
            args->get_Location(&at);
            seen.push_back("menu " + std::to_string(at.x) + "," + std::to_string(at.y));
            args->put_Handled(TRUE);
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view11->add_ContextMenuRequested(h, t); });
  add(new Callback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs*>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [&](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            UINT key = 0;
            args->get_VirtualKey(&key);
            seen.push_back("key " + std::to_string(key));
            // VK_F5 is 116, so the two key commands cover both answers: 116 is recorded with
            // handled=1 and 27, which is Esc, with handled=0.
            if (key == VK_F5) args->put_Handled(TRUE);
            return S_OK;
          }),
      [&](auto* h, auto* t) { return controller->add_AcceleratorKeyPressed(h, t); });
  add(new Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR json = nullptr;
            args->get_WebMessageAsJson(&json);
            seen.push_back("message " + Take(json));
            return S_OK;
          }),
      [&](auto* h, auto* t) { return view->add_WebMessageReceived(h, t); });

  VARIANT object;
  VariantInit(&object);
  object.vt = VT_DISPATCH;
  // The object's first reference passes to the VARIANT, and VariantClear below releases it. There
  // is no separate Release, which would be one too many.
  object.pdispVal = new EmptyDispatch;
  EXPECT_EQ(view->AddHostObjectToScript(L"Demo", &object), S_OK);
  VariantClear(&object);

  ASSERT_EQ(view->Navigate(L"http://127.0.0.1:8080/index.html"), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back() == "completed"; }))
      << "the navigation did not complete; the record:\n"
      << Joined(ReadLines(log_));

  // Written out before the commands are sent because its length is what the wait below counts to:
  // five entries from set-up and the first navigation, then one for each of the seven commands, 12
  // in all. The last navigation is cancelled, so no "completed" or "failed" follows it.
  const std::vector<std::string> expectedSeen = {"environment",
                                                 "controller",
                                                 "starting http://127.0.0.1:8080/index.html",
                                                 "loaded",
                                                 "completed",
                                                 "title Hello 世界",
                                                 "new window http://127.0.0.1:8080/popup.html",
                                                 "menu 10,20",
                                                 "key 116",
                                                 "key 27",
                                                 "message {\"a\":1}",
                                                 "starting http://elsewhere.example/"};
  Command("title Hello 世界");
  Command("new-window http://127.0.0.1:8080/popup.html");
  Command("context-menu 10 20");
  Command("key 116");
  Command("key 27");
  Command("message {\"a\":1}");
  Command("navigate http://elsewhere.example/");
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= expectedSeen.size(); }))
      << "the commands did not arrive; the record:\n"
      << Joined(ReadLines(log_));
  // Events after the handler is gone reach nobody.
  EXPECT_EQ(view->remove_DocumentTitleChanged(titleToken), S_OK);
  Command("title Unseen");
  // With the handler removed, nothing in `seen` can show that the event took place, so the wait
  // watches the record instead. A handler still registered would add "title Unseen" and fail the
  // comparison of `seen` below.
  ASSERT_TRUE(PumpUntil([&] {
    std::vector<std::string> lines = ReadLines(log_);
    return !lines.empty() && lines.back() == "raised DocumentTitleChanged Unseen";
  }));
  EXPECT_EQ(controller->Close(), S_OK);

  EXPECT_EQ(seen, expectedSeen);

  // The whole record in order, so a missing, extra or misplaced call fails the test. Reading the
  // event arguments or the document title inside a handler adds no line. The values in the
  // "raised" lines, such as cancel and handled, show what the handlers answered.
  const std::vector<std::string> expected = {
      "CreateCoreWebView2EnvironmentWithOptions browserFolder= userDataFolder=" + folder_ / "profile" + " options=0",
      "ICoreWebView2Environment.get_BrowserVersionString",
      "ICoreWebView2Environment.CreateCoreWebView2Controller",
      "ICoreWebView2Controller.get_CoreWebView2",
      "ICoreWebView2.get_Settings",
      "ICoreWebView2Settings.put_AreDevToolsEnabled 0",
      "ICoreWebView2Settings.put_IsStatusBarEnabled 0",
      "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled 1",
      "ICoreWebView2Controller.put_Bounds 0 0 800 600",
      "add_ICoreWebView2.NavigationStarting",
      "add_ICoreWebView2.NavigationCompleted",
      "add_ICoreWebView2.DOMContentLoaded",
      "add_ICoreWebView2.DocumentTitleChanged",
      "add_ICoreWebView2.NewWindowRequested",
      "add_ICoreWebView2.ContextMenuRequested",
      "add_ICoreWebView2Controller.AcceleratorKeyPressed",
      "add_ICoreWebView2.WebMessageReceived",
      "ICoreWebView2.AddHostObjectToScript Demo IDispatch",
      "ICoreWebView2.Navigate http://127.0.0.1:8080/index.html",
      "raised NavigationStarting http://127.0.0.1:8080/index.html cancel=0",
      "raised DOMContentLoaded",
      "raised NavigationCompleted success=1",
      "command title Hello 世界",
      "raised DocumentTitleChanged Hello 世界",
      "command new-window http://127.0.0.1:8080/popup.html",
      "raised NewWindowRequested http://127.0.0.1:8080/popup.html handled=1 newWindow=0",
      "command context-menu 10 20",
      "raised ContextMenuRequested 10 20 handled=1",
      "command key 116",
      "raised AcceleratorKeyPressed 116 handled=1",
      "command key 27",
      "raised AcceleratorKeyPressed 27 handled=0",
      "command message {\"a\":1}",
      "raised WebMessageReceived {\"a\":1}",
      "command navigate http://elsewhere.example/",
      "raised NavigationStarting http://elsewhere.example/ cancel=1",
      "remove_ICoreWebView2.DocumentTitleChanged",
      "command title Unseen",
      "raised DocumentTitleChanged Unseen",
      "ICoreWebView2Controller.Close",
  };
  std::vector<std::string> recorded = ReadLines(log_);
  EXPECT_EQ(recorded, expected) << "the record:\n" << Joined(recorded);

  // Releases the web view's interfaces first, then the controller and the environment, so that
  // nothing is held when the parent window is destroyed. If an assertion returns early, the Com
  // destructors do the releasing.
  view11.reset();
  view2.reset();
  settings.reset();
  view.reset();
  controller.reset();
  environment.reset();
  DestroyWindow(window);
}

}  // namespace
}  // namespace vela::webview2
