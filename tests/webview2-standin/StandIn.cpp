// The stand-in WebView2 runtime (StandIn.h): the loader's two exports, the environment, the
// controller, the web view with its settings and events, and the event arguments. Every call
// the program makes is recorded; what the stand-in does not implement is recorded as such
// and answered E_NOTIMPL (StandInBases.h).
#include "StandIn.h"

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace standin {
namespace {

// Serialises Record only. The queue, the command position and the timer below are used without a
// lock, so Later, StartPump and Pump belong on one thread.
std::mutex recordLock;
std::deque<std::function<void()>> queued;
std::string commandPath;
// Offset of the first byte in the command file that has not been run yet.
std::streamoff commandsRead = 0;
UINT_PTR pumpTimer = 0;

std::string Variable(const char* name) {
  wchar_t value[2048];
  DWORD n = GetEnvironmentVariableW(Widen(name).c_str(), value, 2048);
  // The call returns 0 for a missing variable and the needed size when the buffer is too small.
  // Both end up as an empty string, so an overlong value counts as unset and is never cut short.
  return n == 0 || n >= 2048 ? std::string() : Narrow(value);
}

std::string Bool(BOOL value) { return value ? "1" : "0"; }

// Runs the commands added to the file since the last call. The file is opened afresh each time and
// read from the saved offset; a missing file is simply tried again at the next tick.
void PollCommands() {
  if (commandPath.empty()) return;
  std::ifstream in(commandPath, std::ios::binary);
  if (!in) return;
  in.seekg(commandsRead);
  std::string line;
  // Only whole lines: the test may be writing the next one.
  while (in.peek() != EOF) {
    std::streamoff start = in.tellg();
    // Reaching the end while reading means the line has no newline yet, so the offset stays at its
    // start. With "title A\nnavi" in the file, "title A" runs, the offset becomes 8, and "navi"
    // waits until the rest of its line is there.
    if (!std::getline(in, line) || in.eof()) {
      commandsRead = start;
      return;
    }
    commandsRead = in.tellg();
    // The file is read in binary mode to keep the offsets exact, so a Windows line ending leaves
    // its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) RunCommand(line);
  }
}

void CALLBACK Pump(HWND, UINT, UINT_PTR, DWORD) {
  while (!queued.empty()) {
    // The entry is taken off before it runs, since the work may queue more or run a message loop
    // that gets back here, and must not be found at the front again.
    std::function<void()> work = std::move(queued.front());
    queued.pop_front();
    work();
  }
  PollCommands();
}

}  // namespace

// Converts to UTF-8. Null gives an empty string, so null arguments can be passed straight into a
// log line.
std::string Narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  // A length of -1 counts the terminator in n, which is why the last character is dropped before
  // returning.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::wstring Widen(const std::string& text) {
  // The conversion fails for a length of 0, so empty text is answered first. With an explicit
  // length n does not count a terminator, and nothing has to be trimmed as in Narrow.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Returns a copy in COM task memory, which the receiver frees with CoTaskMemFree, as for strings
// returned by WebView2. It is null when memory runs out, which the getters turn into
// E_OUTOFMEMORY.
LPWSTR TaskString(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// Appends one line to the log. The variable is read at each call, so a program can switch logs
// between tests; without it the line is dropped. The stream closes on return, so a reader sees the
// line at once.
void Record(const std::string& line) {
  std::lock_guard<std::mutex> hold(recordLock);
  std::string path = Variable("VELA_WV2_STANDIN_LOG");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << "\n";
}

// Puts work off to a coming Pump, so that a call made by the program returns before its completion
// handler or events run.
void Later(std::function<void()> work) { queued.push_back(std::move(work)); }

void StartPump() {
  // A new command file (the next test of a program) is read from its start.
  std::string path = Variable("VELA_WV2_STANDIN_COMMANDS");
  // Commands are matched to a file by path alone: the same path goes on at the saved offset, and a
  // changed path starts again at 0.
  if (path != commandPath) commandsRead = 0;
  commandPath = path;
  // A timer without a window posts to the queue of the calling thread, so Pump runs only while
  // that thread dispatches messages. Later calls keep the first timer, which ticks about every 20
  // ms.
  if (!pumpTimer) pumpTimer = SetTimer(nullptr, 0, 20, Pump);
}

}  // namespace standin

void StandInRecordUnimplemented(const char* interfaceName, const char* method) {
  standin::Record(std::string("not implemented: ") + interfaceName + "." + method);
}

namespace standin {
namespace {

// --- event arguments ---------------------------------------------------------------------

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgsBase> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
  // Read by StartNavigation once the handlers have returned, to learn whether one of them
  // cancelled.
  bool canceled() const { return cancel_; }
  // Assigns the copy and tests it in one step: a null copy is reported as E_OUTOFMEMORY, and the
  // caller owns the string otherwise.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = TaskString(uri_)) ? S_OK : E_OUTOFMEMORY; }
  // The comma stores the value first and then yields S_OK as the result; the short accessors below
  // work the same way.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = cancel_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancel_ = value, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs); }
  std::wstring uri_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgsBase> {
 public:
  // Takes the id of the NavigationStarting event it belongs to, so a handler can pair the two.
  // Navigations that were not cancelled always complete with success.
  explicit NavigationCompletedArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return *value = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return *value = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs); }
  UINT64 id_;
};

class DomContentLoadedArgs final : public Object<ICoreWebView2DOMContentLoadedEventArgsBase> {
 public:
  explicit DomContentLoadedArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2DOMContentLoadedEventArgs); }
  UINT64 id_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgsBase> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  bool handled() const { return handled_; }
  // Tells the log whether the program supplied a view of its own for the new window.
  bool hasNewWindow() const { return static_cast<bool>(newWindow_); }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = TaskString(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    // Share is used for pointers that come from the caller, while freshly made objects go to the
    // constructor of Ref.
    newWindow_ = Ref<ICoreWebView2>::Share(view);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override {
    *view = newWindow_.get();
    // A returned interface pointer carries a reference for the caller. When no view was set the
    // result is null and still S_OK.
    if (*view) (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled_ = value, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled_, S_OK; }
  // New windows are reported as the user's doing, unlike navigations, which report FALSE.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = TRUE, S_OK; }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs); }
  std::wstring uri_;
  Ref<ICoreWebView2> newWindow_;
  BOOL handled_ = FALSE;
};

class ContextMenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgsBase> {
 public:
  explicit ContextMenuArgs(POINT at) : at_(at) {}
  bool handled() const { return handled_; }
  HRESULT STDMETHODCALLTYPE get_Location(POINT* value) override { return *value = at_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled_ = value, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled_, S_OK; }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuRequestedEventArgs); }
  POINT at_;
  BOOL handled_ = FALSE;
};

class AcceleratorKeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgsBase> {
 public:
  explicit AcceleratorKeyArgs(UINT key) : key_(key) {}
  bool handled() const { return handled_; }
  // Key presses are delivered as key down only; PressKey raises no matching key up.
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* value) override {
    return *value = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* value) override { return *value = key_, S_OK; }
  // In a key message's lParam the low word is the repeat count, so 1 means a single press.
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* value) override { return *value = 1, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled_ = value, S_OK; }

 private:
  bool Implements(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs);
  }
  UINT key_;
  BOOL handled_ = FALSE;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsBase> {
 public:
  // The source is the address the view had when the message was raised, which ReceiveMessage
  // passes in.
  WebMessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    return (*value = TaskString(source_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return (*value = TaskString(json_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    // A JSON string is "…"; anything else is not a string message.
    if (json_.size() < 2 || json_.front() != L'"' || json_.back() != L'"') {
      *value = nullptr;
      return E_INVALIDARG;
    }
    // Strips the quotes and leaves what is between them as it is, without decoding escapes: "hi"
    // in quotes gives hi, while 42 was refused above with a null result.
    return (*value = TaskString(json_.substr(1, json_.size() - 2))) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
  std::wstring source_;
  std::wstring json_;
};

// --- settings ----------------------------------------------------------------------------

#define STANDIN_SETTING(Name)                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {    \
    *value = Name##_;                                             \
    return S_OK;                                                  \
  }                                                               \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {     \
    Record("ICoreWebView2Settings.put_" #Name " " + Bool(value)); \
    Name##_ = value;                                              \
    return S_OK;                                                  \
  }                                                               \
  BOOL Name##_ = TRUE;

class Settings final : public Object<ICoreWebView2SettingsBase> {
 public:
  // Each use makes a getter, a setter and a field that starts as TRUE. Only setters are logged, so
  // the log shows what the program changed. The values are stored but do not alter how the view
  // behaves.
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2Settings); }
};
#undef STANDIN_SETTING

// --- the web view ------------------------------------------------------------------------

class WebView;
WebView* current = nullptr;  // the view the test's commands go to: the last one made

class WebView final : public Object<ICoreWebView2_11Base> {
 public:
  // Making a view redirects the test's commands to it at once, even while older views are still
  // alive.
  WebView() : settings_(new Settings) { current = this; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    Record("ICoreWebView2.get_Settings");
    *value = settings_.get();
    // Every call returns the same object, with one more reference for the caller, so settings
    // written through one pointer are seen through the next.
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    return (*uri = TaskString(source_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Record("ICoreWebView2.Navigate " + Narrow(uri));
    // Only queues the navigation: S_OK comes back before the first event, and a null address is
    // treated as an empty one.
    StartNavigation(uri ? uri : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return (*title = TaskString(title_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override {
    // Only a VARIANT that holds a non-null IDispatch is accepted. The log line is written either
    // way, so a refused object shows up as "(no IDispatch)".
    bool dispatch = object && object->vt == VT_DISPATCH && object->pdispVal;
    Record("ICoreWebView2.AddHostObjectToScript " + Narrow(name) + (dispatch ? " IDispatch" : " (no IDispatch)"));
    if (!dispatch) return E_INVALIDARG;
    // A second object under the same name replaces the first. The entry lasts until it is removed
    // by name or the view goes away.
    hostObjects_[Narrow(name)] = Ref<IDispatch>::Share(object->pdispVal);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override {
    Record("ICoreWebView2.RemoveHostObjectFromScript " + Narrow(name));
    return hostObjects_.erase(Narrow(name)) ? S_OK : E_INVALIDARG;
  }

// Makes the add and remove methods and the handler list for one event. The name is pasted into the
// methods and also turned into text for the log, so the two cannot drift apart.
#define STANDIN_EVENT(Name, Handler)                                                               \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return Name##_.Add("ICoreWebView2." #Name, handler, token);                                    \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return Name##_.Remove("ICoreWebView2." #Name, token);                                          \
  }                                                                                                \
  EventSource<Handler> Name##_;
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
#undef STANDIN_EVENT

  // A navigation as the page makes it: starting (which the program may cancel), then the
  // document's content loaded and the navigation completed, each on a later turn.
  void StartNavigation(std::wstring uri) {
    // Counting up before use makes the first id 1; both completion events of this navigation carry
    // the same id.
    UINT64 id = ++navigations_;
    // The queued work holds the view, so it stays alive until its events are raised even if the
    // program lets go of it in between.
    Ref<WebView> self = Ref<WebView>::Share(this);
    Later([self, uri, id] {
      Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, id));
      self->NavigationStarting_.Raise(self.get(), args.get());
      // Logged after the handlers have run, so that cancel shows their decision. A cancelled
      // navigation stops here: the source keeps its old value and no completion event follows.
      Record("raised NavigationStarting " + Narrow(uri.c_str()) + " cancel=" + Bool(args->canceled()));
      if (args->canceled()) return;
      self->source_ = uri;
      Later([self, id] {
        Ref<DomContentLoadedArgs> loaded(new DomContentLoadedArgs(id));
        self->DOMContentLoaded_.Raise(self.get(), loaded.get());
        Record("raised DOMContentLoaded");
        Ref<NavigationCompletedArgs> completed(new NavigationCompletedArgs(id));
        self->NavigationCompleted_.Raise(self.get(), completed.get());
        Record("raised NavigationCompleted success=1");
      });
    });
  }
  // The title is stored before the event is raised, because the event has no arguments and a
  // handler has to ask get_DocumentTitle for the new text.
  void ChangeTitle(const std::string& title) {
    title_ = Widen(title);
    DocumentTitleChanged_.Raise(this, static_cast<IUnknown*>(nullptr));
    Record("raised DocumentTitleChanged " + title);
  }
  // Raises the event at once instead of queueing it, then logs what the handlers left in the
  // arguments. No window is opened here, whatever they answered.
  void RequestNewWindow(const std::string& uri) {
    Ref<NewWindowArgs> args(new NewWindowArgs(Widen(uri)));
    NewWindowRequested_.Raise(this, args.get());
    Record("raised NewWindowRequested " + uri + " handled=" + Bool(args->handled()) +
           " newWindow=" + Bool(args->hasNewWindow()));
  }
  void RequestContextMenu(POINT at) {
    Ref<ContextMenuArgs> args(new ContextMenuArgs(at));
    ContextMenuRequested_.Raise(this, args.get());
    Record("raised ContextMenuRequested " + std::to_string(at.x) + " " + std::to_string(at.y) +
           " handled=" + Bool(args->handled()));
  }
  void ReceiveMessage(const std::string& json) {
    Ref<WebMessageArgs> args(new WebMessageArgs(source_, Widen(json)));
    WebMessageReceived_.Raise(this, args.get());
    Record("raised WebMessageReceived " + json);
  }

 private:
  ~WebView() override {
    // A newer view may have taken over since, and the end of an older one must not cut the
    // commands off from it.
    if (current == this) current = nullptr;
  }
  bool Implements(REFIID iid) const override {
    // Each of these interfaces extends the one before it, so a single object built on the eleventh
    // can answer for all of them. A later interface is not claimed here.
    for (const IID* known : {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                             &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                             &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11})
      if (IsEqualIID(iid, *known)) return true;
    return false;
  }

  Ref<Settings> settings_;
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  UINT64 navigations_ = 0;
  std::map<std::string, Ref<IDispatch>> hostObjects_;
};

// --- the controller ----------------------------------------------------------------------

class Controller;
// Where the "key" command goes. Like current it is a plain pointer without a reference, so the
// destructor has to clear it.
Controller* currentController = nullptr;

class Controller final : public Object<ICoreWebView2ControllerBase> {
 public:
  // Each controller makes its own view, so a new controller also becomes the target of the view
  // commands.
  explicit Controller(HWND parent) : parent_(parent), view_(new WebView) { currentController = this; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override { return *value = visible_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    Record("ICoreWebView2Controller.put_IsVisible " + Bool(value));
    return visible_ = value, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override { return *value = bounds_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    std::ostringstream line;
    line << "ICoreWebView2Controller.put_Bounds " << value.left << " " << value.top << " " << value.right << " "
         << value.bottom;
    Record(line.str());
    return bounds_ = value, S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    Record("ICoreWebView2Controller.MoveFocus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
    return keys_.Add("ICoreWebView2Controller.AcceleratorKeyPressed", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    return keys_.Remove("ICoreWebView2Controller.AcceleratorKeyPressed", token);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override { return *value = parent_, S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Record("ICoreWebView2Controller.NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    Record("ICoreWebView2Controller.Close");
    // Closing only sets the flag read by get_CoreWebView2. The view itself lives on while this
    // controller or the program still holds it.
    closed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    Record("ICoreWebView2Controller.get_CoreWebView2");
    // The result is set to null before the error is returned, so the caller is not left with an
    // unset pointer.
    if (closed_) return *value = nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view_->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(value));
    return S_OK;
  }
  // Accelerator keys are an event of the controller and not of the view, which is why RunCommand
  // sends "key" here.
  void PressKey(UINT key) {
    Ref<AcceleratorKeyArgs> args(new AcceleratorKeyArgs(key));
    keys_.Raise(this, args.get());
    Record("raised AcceleratorKeyPressed " + std::to_string(key) + " handled=" + Bool(args->handled()));
  }

 private:
  ~Controller() override {
    if (currentController == this) currentController = nullptr;
  }
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2Controller); }

  HWND parent_;
  Ref<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  bool closed_ = false;
  EventSource<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
};

// --- the environment ---------------------------------------------------------------------

class Environment final : public Object<ICoreWebView2EnvironmentBase> {
 public:
  // The version is fixed when the environment is made; a later change of the variable does not
  // reach it.
  explicit Environment(std::wstring version) : version_(std::move(version)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    Record(std::string("ICoreWebView2Environment.CreateCoreWebView2Controller") +
           (IsWindow(parent) ? "" : " (no window)"));
    // Bad arguments are answered at once and the handler is not called. The log line comes first,
    // so failed attempts are recorded as well.
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done =
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Share(handler);
    Later([done, parent] {
      // This reference ends with the queued work. The handler has to take its own during Invoke if
      // the controller and its view are to outlive the call.
      Ref<Controller> controller(new Controller(parent));
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override {
    Record("ICoreWebView2Environment.get_BrowserVersionString");
    return (*value = TaskString(version_)) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  bool Implements(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2Environment); }
  std::wstring version_;
};

// Lets a test choose the installed runtime through the variable, for instance an old one for the
// version check; unset means 120.0.2210.91.
std::wstring BrowserVersion() {
  std::string version = Variable("VELA_WV2_STANDIN_VERSION");
  return Widen(version.empty() ? "120.0.2210.91" : version);
}

}  // namespace

// Runs one line of the command file: the word before the first space is the verb and the rest is
// its argument, so titles and messages may contain spaces. "context-menu 10 20" gives the verb
// "context-menu" and the point 10, 20.
void RunCommand(const std::string& line) {
  size_t space = line.find(' ');
  // Without a space the search gives npos, so substr takes the whole line as the verb and the
  // argument below is empty.
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  Record("command " + line);
  if (verb == "key") {
    // Base 0 accepts decimal and prefixed hexadecimal, so "key 116" and "key 0x74" press the same
    // key.
    if (currentController) return currentController->PressKey(static_cast<UINT>(std::stoul(rest, nullptr, 0)));
  } else if (current) {
    if (verb == "title") return current->ChangeTitle(rest);
    if (verb == "new-window") return current->RequestNewWindow(rest);
    if (verb == "message") return current->ReceiveMessage(rest);
    if (verb == "navigate") return current->StartNavigation(Widen(rest));
    if (verb == "context-menu") {
      std::istringstream numbers(rest);
      POINT at{};
      // Coordinates that are missing or not numbers end up as 0.
      numbers >> at.x >> at.y;
      return current->RequestContextMenu(at);
    }
  }
  // Reached by an unknown verb, by a view command without a view and by "key" without a
  // controller, since the understood ones have returned by now.
  Record("command not understood or no view for it: " + line);
}

}  // namespace standin

// --- the loader's exports ----------------------------------------------------------------

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  Record("CreateCoreWebView2EnvironmentWithOptions browserFolder=" + Narrow(browserFolder) +
         " userDataFolder=" + Narrow(userDataFolder) + " options=" + Bool(options != nullptr));
  if (!handler) return E_POINTER;
  // The timer belongs to the thread that makes this call, so that thread has to dispatch messages
  // for the handler to be called at all.
  StartPump();
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done =
      Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Share(handler);
  // Read now and not in the queued work, so the environment reports the version that was set at
  // the time of the call.
  std::wstring version = BrowserVersion();
  Later([done, version] {
    Ref<Environment> environment(new Environment(version));
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserFolder, LPWSTR* version) {
  using namespace standin;
  // Answers directly without starting the pump, so a version check alone runs no commands from the
  // test.
  Record("GetAvailableCoreWebView2BrowserVersionString browserFolder=" + Narrow(browserFolder));
  if (!version) return E_POINTER;
  *version = TaskString(BrowserVersion());
  // The string is task memory that the caller has to free.
  return *version ? S_OK : E_OUTOFMEMORY;
}
