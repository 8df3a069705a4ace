// Serves a per-program data folder's temp/UI.zip with the local web server until SIGINT or
// SIGTERM, for the HTTP benchmark. Prints the start address on the first line of stdout and
// the archive it serves (the folder's temp/<hash of this program's name>/UI.zip) on the second.
//
//   serve_archive <per-program data folder> <port> [worker threads]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/uTMS_WebServer.h"
#include "support/Folders.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <per-program data folder> <port> [worker threads]\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before any thread starts, so that only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vela::WebServerEnvironment env;
  env.service.useRouter = false;  // serve on its own sockets, even on port 80
  if (argc > 3) env.service.threads = static_cast<unsigned>(std::atoi(argv[3]));
  vela::TDataModule_WebServer server(argv[1], env);
  std::string errmsg;
  if (!server.StartWebServer(errmsg, static_cast<uint16_t>(std::atoi(argv[2])))) {
    std::fprintf(stderr, "%s\n", errmsg.c_str());
    return 1;
  }
  std::printf("%s\n%s\n", server.StartAddress().c_str(), vela::ContentArchivePath(argv[1]).c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.StopWebServer();
  return 0;
}
