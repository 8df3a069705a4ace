// The stand-in WebView2 runtime's plumbing: the record of calls, the queue of work it does
// later on the program's thread (as the real runtime answers through the message loop), and
// the reference-counting base of its COM classes.
//
// Driven by three environment variables, read when the program creates an environment:
//   VELA_WV2_STANDIN_VERSION   the browser version it reports (default 120.0.2210.91)
//   VELA_WV2_STANDIN_LOG       the file each call the program makes is appended to, a line each
//   VELA_WV2_STANDIN_COMMANDS  a file the test appends commands to, a line each, polled:
//                                title TEXT | new-window URI | context-menu X Y | key VK |
//                                message JSON | navigate URI
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "StandInBases.h"

namespace standin {

std::string Narrow(const wchar_t* text);
std::wstring Widen(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as the SDK's string getters hand out.
LPWSTR TaskString(const std::wstring& text);

// Appends one line to the record (nothing when the test named no log file).
void Record(const std::string& line);
// Runs `work` later, from the stand-in's timer on the thread that created the environment.
void Later(std::function<void()> work);
// Starts the timer that runs the queued work and polls the command file.
void StartPump();

// A COM object: the reference count, and QueryInterface answering IUnknown and every
// interface `Implements` names. Made with one reference; neither copied nor moved.
template <class Base>
class Object : public Base {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || Implements(iid)) {
      *out = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  virtual ~Object() = default;
  virtual bool Implements(REFIID iid) const = 0;

 private:
  std::atomic<ULONG> references_{1};
};

// A counted reference, released when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The handlers registered for one event, by token.
template <class Handler>
class EventSource {
 public:
  HRESULT Add(const char* name, Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++last_;
    handlers_.emplace(token->value, Ref<Handler>::Share(handler));
    Record(std::string("add_") + name);
    return S_OK;
  }
  HRESULT Remove(const char* name, EventRegistrationToken token) {
    bool known = handlers_.erase(token.value) != 0;
    Record(std::string("remove_") + name + (known ? "" : " (unknown token)"));
    return S_OK;
  }
  template <class Sender, class Args>
  void Raise(Sender* sender, Args* args) {
    auto copy = handlers_;  // a handler may remove itself
    for (auto& [token, handler] : copy) handler->Invoke(sender, args);
  }
  bool empty() const { return handlers_.empty(); }

 private:
  int64_t last_ = 0;
  std::map<int64_t, Ref<Handler>> handlers_;
};

// Runs one command line from the test (StandIn.h's header names them).
void RunCommand(const std::string& line);

}  // namespace standin
