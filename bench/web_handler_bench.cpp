// The request handler alone (no HTTP): one request path answered from a 500-entry encrypted
// archive, opened anew for each request. Separates the archive's cost from the HTTP
// service's in bench/web_server_bench.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "build_settings.h"
#include "content/uTMS_WebServer.h"
#include "support/Folders.h"

namespace {

// A per-program data folder holding temp/UI.zip with `count` script files of `size` bytes.
class Fixture {
 public:
  Fixture(int count, size_t size) {
    char pattern[] = "/tmp/vela-handler-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/site/js");
    std::mt19937 random(7);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 1; i <= count; ++i) {
      std::string text(size, ' ');
      for (char& c : text) c = alphabet[random() % 64];
      FILE* f = std::fopen((root_ + "/site/js/f" + std::to_string(i) + ".js").c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::string archive = vela::ContentArchivePath(root_ + "/app");
    std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
    std::string command = "cd '" + root_ + "/site' && zip -q -r -D -X -P '" +
                          std::string(vela::settings::kArchivePassword) + "' '" + archive + "' .";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(root_); }
  std::string AppData() const { return root_ + "/app"; }

 private:
  std::string root_;
};

void BM_HandlerServesEntry(benchmark::State& state) {
  static Fixture fixture(500, 2048);
  vela::WebServerEnvironment env;
  env.log = [](const std::string&) {};
  vela::TDataModule_WebServer server(fixture.AppData(), env);
  const std::string path = "/PAGEHOST//js/f250.js";  // not started: the segment is empty
  size_t bytes = 0;
  for (auto _ : state) {
    vela::WebResponse r = server.SparkleGenericServer1ProcessRequest(path);
    bytes += r.Content.size();
    benchmark::DoNotOptimize(r);
  }
  if (bytes != 2048 * static_cast<size_t>(state.iterations())) state.SkipWithError("wrong entry size");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerServesEntry);

}  // namespace

BENCHMARK_MAIN();
