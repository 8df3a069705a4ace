// The inner state of HttpService, shared by its two source files: HttpService.cpp (start,
// stop and the workers' callbacks) and HttpAcceptLoop.cpp (the accept thread that routes
// new connections, takes them from the router or from the program's other processes, and
// hands them to the workers).
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "content/ConnectionGuard.h"
#include "content/HttpService.h"
#include "content/RequestRouting.h"
#include "router/RouterClient.h"
#include "support/FileIo.h"

namespace vela {

struct HttpService::Impl {
  using Clock = std::chrono::steady_clock;
  using Fd = UniqueFd;

  HttpServiceConfig config;
  Handler handler;
  std::string basePath;  // "/PAGEHOST/<segment>/"
  uint16_t port = 0;
  uid_t uid = geteuid();

  Fd listen4, listen6, handover, epoll, wake;
  int daemonListen = -1;  // the daemon's socket, taken back and shut down; closed after the stop
  MHD_Daemon* daemon = nullptr;
  std::thread thread;
  std::unique_ptr<ConnectionGuard> guard;

  // The router path: the registration channel, and when to register again after the
  // router ended it (stopped or restarted).
  bool viaRouter = false;
  std::optional<router::RouterClient> router;
  std::optional<router::PendingRegistration> registering;  // a registration on its way
  std::optional<Clock::time_point> registerAgainAt;

  // Connections accepted by the accept thread and not yet routed: new clients waiting for
  // their request line, and senders of a hand-over waiting for their message.
  enum class Kind { kClient, kSender };
  struct Pending {
    Kind kind;
    sockaddr_storage addr;
    socklen_t addrLen;
    Clock::time_point deadline;
    RequestLineScan line;  // a client's request line, as far as it was looked at
  };
  std::map<int, Pending> pending;
  std::set<std::pair<Clock::time_point, int>> deadlines;

  ~Impl() { Stop(); }

  Status Open(Failure* failure);
  Status OpenListeners(Failure* failure);
  Status Register(Failure* failure, bool* notInstalled);
  Status StartDaemon(Failure* failure);
  void Stop();
  void Run();

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadDataSize,
                              void** requestContext);
  static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode code);
  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static ConnectionGuard::Connection* GuardOf(MHD_Connection* connection);

  void AcceptClients(int listenFd);
  void AcceptSenders();
  void AddPending(int fd, Kind kind, const sockaddr_storage* addr, socklen_t addrLen, Clock::duration wait);
  void Forget(int fd);
  void Drop(int fd);
  void RouteClient(int fd);
  void ReceiveHandover(int fd);
  bool PassToOwner(const std::string& segment, int fd);
  void AddToDaemon(int fd, const sockaddr* addr, socklen_t addrLen, bool ownerChecked);
  // Answers a client with a fixed answer (FixedAnswer) and closes it.
  void AnswerAndClose(int fd, int status, const char* reason);
  void ReceiveFromRouter();
  void RegisterAgain();
  void ContinueRegistration();
  int NextTimeoutMs() const;
  void ExpirePending();
};

}  // namespace vela
