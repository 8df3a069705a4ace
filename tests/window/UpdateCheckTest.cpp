// The update check feature: one check in flight, the answer posted back, the read-only
// warnings, the what's-new window, the download window and the restart of the new file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "../unit/update/UpdateTestSupport.h"
#include "FeatureTestSupport.h"
#include "features/UpdateCheck.h"
#include "support/Helpers.h"

namespace vela {
namespace {

namespace fs = std::filesystem;
using platform::DownloadProgressRequest;
using platform::WhatsNewRequest;

// Plays the whole update path without a network or real threads, except in one test.
// CheckNewVersion puts a task into the fake application's background queue, RunBackground does the
// worker's part, and RunPosted does what the user-interface thread would do with the answer. A
// first such pair ends with the what's-new window and a queued download; a second pair ends with
// the installed file and the restart. The fixture builds two signed programs, installs the older
// one and serves the newer one from a fake transport, and the tests disturb one step each.
constexpr char kUpdateUrl[] = "http://updates.test/app";
constexpr char kBase[] = "http://updates.test/app/";

// Used to show that a cancelled update leaves no partial download beside the program. The order of
// a directory listing is not fixed, so comparing more than one name would need sorting.
std::vector<std::string> FolderNamesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pair comes first because its public key goes into both programs. The same pair then
    // signs what Publish serves, and this is how the installed program recognises the update.
    author_ = test::MakeKeyPair(dir_.path(), "author");
    fs::create_directories(dir_ / "install");
    fs::create_directories(dir_ / "build");
    // The last two arguments differ between the programs, so the update is not just the old file
    // with a new version number.
    test::MakeProgram(dir_ / "install/Demo", "1.0.0.0", author_.publicKey(), 100, 1);
    test::MakeProgram(dir_ / "build/Demo", "1.2.0.0", author_.publicKey(), 20000, 2);
    Publish("Line one\nLine two");
    bench_.options.EX_Create_Update = true;
    bench_.options.EX_Update_URL = kUpdateUrl;
    bench_.options.EX_Language_ID = 2;
  }

  // Replaces what the server offers. The web folder and the transport's file table are both
  // emptied first, so no entry of an earlier publication survives. A test may call it again after
  // SetUp to change the description.
  void Publish(const std::string& descr) {
    fs::remove_all(dir_ / "web");
    test::Publish(dir_ / "build/Demo", author_, dir_ / "web", descr);
    transport_->files.clear();
    transport_->ServeFolder(dir_ / "web", kBase);
  }

  // Builds the feature the way the program would, with the fake transport and a report that
  // collects lines. The transport is shared and not copied, so a test can still change the served
  // files afterwards. The program path is the installed file that an update would replace.
  std::unique_ptr<UpdateCheck> MakeCheck() {
    update::WebUpdateEnvironment env;
    env.programPath = bench_.program.path;
    env.transport = transport_;
    env.report = [this](const std::string& line) { lines_.push_back(line); };
    return std::make_unique<UpdateCheck>(bench_.Context(), std::make_shared<update::TWebUpdate>(std::move(env)));
  }

  // Picks the requests of one type out of the recorded dialogs, in the order they were shown. The
  // results are copies, but their poll and cancel callbacks still act on the running update.
  template <class T>
  std::vector<T> Shown() const {
    std::vector<T> out;
    for (const platform::DialogRequest& r : bench_.platform.dialogs.shown)
      if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
    return out;
  }

  // The folder is declared first because the bench below takes its program path from it. Members
  // are built in this order and destroyed in reverse, so the folder also outlives the bench.
  test::TempDir dir_;
  test::KeyPair author_;
  test::FeatureBench bench_{dir_ / "install/Demo"};
  std::shared_ptr<test::FakeTransport> transport_ = std::make_shared<test::FakeTransport>();
  std::vector<std::string> lines_;
};

TEST_F(UpdateCheckTest, NewerVersionIsShownDownloadedAndRestarted) {
  auto check = MakeCheck();
  test::FakeApplication& app = bench_.platform.app;
  check->CheckNewVersion();
  check->CheckNewVersion();  // a show during a check starts none
  ASSERT_EQ(app.background.size(), 1u);
  EXPECT_TRUE(app.posted.empty()) << "nothing reaches the window before the answer";
  // The worker's part runs here and ends by posting its answer. No window may open yet, because
  // windows belong to the user-interface thread.
  app.RunBackground();
  ASSERT_EQ(app.posted.size(), 1u);
  EXPECT_TRUE(bench_.platform.dialogs.shown.empty());
  // This one call shows the what's-new window, which the fake dialogs close at once, and then
  // opens the progress window and queues the download.
  app.RunPosted();

  std::vector<WhatsNewRequest> whatsNew = Shown<WhatsNewRequest>();
  ASSERT_EQ(whatsNew.size(), 1u);
  EXPECT_EQ(whatsNew[0].caption, "Corvid_Studio New Version Detected");
  ASSERT_EQ(whatsNew[0].rows.size(), 2u);
  EXPECT_EQ(whatsNew[0].rows[0].caption, "Current Version: ");
  EXPECT_EQ(whatsNew[0].rows[0].value, "1.0.0.0");
  EXPECT_EQ(whatsNew[0].rows[1].caption, "Latest Version: ");
  EXPECT_EQ(whatsNew[0].rows[1].value, "1.2.0.0");
  EXPECT_EQ(whatsNew[0].textCaption, "Update Content: ");
  EXPECT_EQ(whatsNew[0].text, "Line one\nLine two");
  EXPECT_EQ(whatsNew[0].note, "The program will automatically restart after the update is completed!");
  EXPECT_EQ(whatsNew[0].closeButton, "Start Update");
  EXPECT_EQ(bench_.platform.dialogs.owners[0], &bench_.form.Window());

  // Closing the what's-new window leads to the download, with its window.
  std::vector<DownloadProgressRequest> progress = Shown<DownloadProgressRequest>();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].caption, "Downloading the New Version");
  // The download is only queued so far, so the window's poll has to report an unfinished state.
  EXPECT_FALSE(progress[0].poll().finished);
  check->CheckNewVersion();  // a show during the update starts no check
  ASSERT_EQ(app.background.size(), 1u);
  app.RunBackground();
  // The worker has finished and the poll already says so, while the exchange's effect on the
  // program still waits for RunPosted.
  const DownloadProgressRequest::State end = progress[0].poll();
  const std::string size = std::to_string(fs::file_size(dir_ / "build/Demo"));
  EXPECT_TRUE(end.finished);
  EXPECT_DOUBLE_EQ(end.fraction, 1.0);
  EXPECT_EQ(end.text, size + " of " + size + " bytes (100 %)");
  EXPECT_FALSE(app.terminated) << "the end waits for the user-interface thread";
  app.RunPosted();

  // The version is read from the file at the installed path, so it shows that the new program
  // really took the old one's place.
  EXPECT_EQ(GetFileVersionText(bench_.program.path), "1.2.0.0");
  EXPECT_TRUE(app.terminated);
  EXPECT_EQ(bench_.restarts, 1);
  EXPECT_TRUE(bench_.platform.boxes.shown.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(UpdateCheckTest, ChineseCaptionsAndATextWhenTheUpdateDescribesNothing) {
  // Publishing again with an empty description replaces the one from SetUp. The window then shows
  // a fixed sentence and not an empty field.
  Publish("");
  bench_.options.EX_Language_ID = 1;
  auto check = MakeCheck();
  check->CheckNewVersion();
  bench_.platform.app.RunBackground();
  bench_.platform.app.RunPosted();
  std::vector<WhatsNewRequest> whatsNew = Shown<WhatsNewRequest>();
  ASSERT_EQ(whatsNew.size(), 1u);
  EXPECT_EQ(whatsNew[0].caption, "Corvid_Studio 发现新版本");
  EXPECT_EQ(whatsNew[0].rows[0].caption, "当前版本：");
  EXPECT_EQ(whatsNew[0].rows[1].caption, "最新版本：");
  EXPECT_EQ(whatsNew[0].textCaption, "更新内容：");
  EXPECT_EQ(whatsNew[0].note, "更新完成后程序会自动重新启动！");
  EXPECT_EQ(whatsNew[0].closeButton, "开始更新");
  EXPECT_EQ(whatsNew[0].text, "（此版本没有提供更新说明）");
  bench_.platform.app.RunBackground();
  const std::string size = std::to_string(fs::file_size(dir_ / "build/Demo"));
  // The poll is read after the worker has ended, so the bytes done equal the full size of the
  // served program.
  EXPECT_EQ(Shown<DownloadProgressRequest>().at(0).poll().text, "已下载 " + size + " / " + size + " 字节（100%）");
  bench_.platform.app.RunPosted();
}

TEST_F(UpdateCheckTest, NoNewerVersionLetsTheNextShowCheckAgain) {
  // The installed program gets the version that the server offers. An equal version is not newer,
  // so nothing is shown.
  test::MakeProgram(bench_.program.path, "1.2.0.0", author_.publicKey());
  auto check = MakeCheck();
  for (int show = 0; show < 2; ++show) {
    SCOPED_TRACE(show);
    check->CheckNewVersion();
    ASSERT_EQ(bench_.platform.app.background.size(), 1u);
    bench_.platform.app.RunBackground();
    bench_.platform.app.RunPosted();
    EXPECT_FALSE(check->CheckInFlight());
  }
  // One request per show: the control file alone settles the matter, and the program itself is not
  // fetched.
  EXPECT_EQ(transport_->requests.size(), 2u);
  EXPECT_EQ(transport_->requests[0], std::string(kBase) + "NewVersion.txt");
  EXPECT_TRUE(bench_.platform.dialogs.shown.empty());
  EXPECT_FALSE(bench_.platform.app.terminated);
}

TEST_F(UpdateCheckTest, ReadOnlyFileOrFolderWarnsAndEnds) {
  // /sys refuses a new file with EACCES, even to root.
  const struct {
    const char* name;
    std::string programPath;
    bool readOnlyFile;
    const char* text;
  } cases[] = {
      {"read-only program file", dir_ / "install/Demo", true, kUpdateFileReadOnlyText},
      {"folder that cannot be written", "/sys/Demo", false, kUpdateFolderReadOnlyText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bench's path is the one tested for writing. It differs from the path in the environment
    // below, which must name a real program so that a newer version is found at all.
    test::FeatureBench bench(c.programPath);
    bench.options = bench_.options;
    update::WebUpdateEnvironment env;
    env.programPath = dir_ / "install/Demo";  // what the check compares with
    env.transport = transport_;
    chmod(env.programPath.c_str(), c.readOnlyFile ? 0444 : 0755);
    UpdateCheck check(bench.Context(), std::make_shared<update::TWebUpdate>(std::move(env)));
    check.CheckNewVersion();
    bench.platform.app.RunBackground();
    bench.platform.app.RunPosted();
    // The warning takes the place of the what's-new window. The program then ends without a
    // restart, and no download is started.
    ASSERT_EQ(bench.platform.boxes.shown.size(), 1u);
    EXPECT_EQ(bench.platform.boxes.shown[0].caption, "警告");
    EXPECT_EQ(bench.platform.boxes.shown[0].text, c.text);
    EXPECT_EQ(bench.platform.boxes.shown[0].icon, platform::MessageIcon::kWarning);
    EXPECT_TRUE(bench.platform.app.terminated);
    EXPECT_TRUE(bench.platform.dialogs.shown.empty());
    EXPECT_EQ(bench.restarts, 0);
  }
  chmod((dir_ / "install/Demo").c_str(), 0755);
}

TEST_F(UpdateCheckTest, RefusedOrFailedUpdateRunsOnAndChecksNoMore) {
  const std::string control = transport_->files[std::string(kBase) + "NewVersion.txt"];
  std::string tampered = transport_->files[std::string(kBase) + "Demo-1.2.0.0"];
  // A single changed bit is enough to give the file another SHA-256 than the one published for it.
  // The size stays the same, so the length cannot give the change away.
  tampered[100] ^= 1;
  const std::vector<uint8_t> original = test::ReadFileBytes(bench_.program.path);
  const struct {
    const char* name;
    std::string control;
    std::string program;
    bool offered;
    int language;
    const char* said;  // the message box's text, in part
  } cases[] = {
      {"unsigned", control.substr(0, control.find("signature=")),
       transport_->files[std::string(kBase) + "Demo-1.2.0.0"], false, 2,
       "Version 1.2.0.0 was found, but it did not pass this program's checks and will not be installed."},
      {"tampered download", control, tampered, true, 2, "The update to version 1.2.0.0 failed."},
      {"tampered download, in Chinese", control, tampered, true, 1, "更新到版本 1.2.0.0 失败。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both served files are set again in each pass, so a change made for one case does not leak
    // into the next.
    transport_->files[std::string(kBase) + "NewVersion.txt"] = c.control;
    transport_->files[std::string(kBase) + "Demo-1.2.0.0"] = c.program;
    bench_.options.EX_Language_ID = c.language;
    // The language is set in the options and in the image list, as the texts of this feature are
    // expected in the active language.
    bench_.images.SetActiveLanguage(c.language);
    bench_.platform.dialogs.shown.clear();
    bench_.platform.boxes.shown.clear();
    lines_.clear();
    // Each case needs a feature of its own, because one that has failed refuses further checks, as
    // the end of the loop shows.
    auto check = MakeCheck();
    check->CheckNewVersion();
    bench_.platform.app.RunBackground();
    bench_.platform.app.RunPosted();
    // An unsigned update is turned away before the user hears of it as an offer. A changed
    // download can be noticed only after the offer was accepted, so there the window has been
    // shown.
    EXPECT_EQ(Shown<WhatsNewRequest>().size(), c.offered ? 1u : 0u);
    // This second pair runs the download. In the unsigned case nothing was queued, and both calls
    // find empty queues.
    bench_.platform.app.RunBackground();
    bench_.platform.app.RunPosted();
    EXPECT_EQ(lines_.size(), 1u);
    // The user is told, in the program's language, with the reason from the error stream.
    ASSERT_EQ(bench_.platform.boxes.shown.size(), 1u);
    const platform::MessageBoxRequest& box = bench_.platform.boxes.shown[0];
    EXPECT_NE(box.text.find(c.said), std::string::npos) << box.text;
    // The reason names the check that failed: the hash for a changed file, the missing signature
    // for a control file cut off before its signature line.
    EXPECT_NE(box.text.find(c.offered ? "SHA-256" : "not signed"), std::string::npos) << box.text;
    EXPECT_EQ(box.caption, c.language == 1 ? "更新未完成" : "Update Not Installed");
    EXPECT_EQ(box.icon, platform::MessageIcon::kWarning);
    EXPECT_FALSE(bench_.platform.app.terminated);
    EXPECT_EQ(bench_.restarts, 0);
    EXPECT_EQ(test::ReadFileBytes(bench_.program.path), original);
    check->CheckNewVersion();
    EXPECT_TRUE(bench_.platform.app.background.empty()) << "no further check in this process";
  }
}

TEST_F(UpdateCheckTest, ClosingTheDownloadWindowCancelsTheUpdate) {
  const std::vector<uint8_t> original = test::ReadFileBytes(bench_.program.path);
  test::FakeApplication& app = bench_.platform.app;
  auto check = MakeCheck();
  check->CheckNewVersion();
  app.RunBackground();
  app.RunPosted();
  ASSERT_EQ(Shown<DownloadProgressRequest>().size(), 1u);
  // A copy is kept because the cancel and poll callbacks are used after the window would have
  // closed.
  const DownloadProgressRequest download = Shown<DownloadProgressRequest>()[0];
  EXPECT_EQ(download.cancelButton, "Cancel Update");
  ASSERT_TRUE(download.cancel);
  // The cancel comes before the worker has started. The request is remembered, and the worker ends
  // early once it runs.
  download.cancel();  // the window closed before the download ended
  app.RunBackground();
  EXPECT_TRUE(download.poll().finished);
  app.RunPosted();
  EXPECT_TRUE(bench_.platform.boxes.shown.empty()) << "the user's own cancel needs no message";
  EXPECT_FALSE(app.terminated) << "the program runs on";
  EXPECT_EQ(bench_.restarts, 0);
  EXPECT_EQ(test::ReadFileBytes(bench_.program.path), original);
  // The folder holds the old program and nothing else, so no partly loaded file was left behind.
  EXPECT_EQ(FolderNamesOf(dir_ / "install"), std::vector<std::string>{"Demo"});
  EXPECT_NE(lines_.at(0).find("cancelled"), std::string::npos) << lines_[0];
}

TEST(UpdateRestart, ANewProgramThatCannotBeStartedIsReportedWithExitCode1) {
  const struct {
    const char* name;
    bool starts;
    int language;
    int code;
    const char* told;  // empty: nothing
  } cases[] = {
      {"starts", true, 2, 0, ""},
      {"cannot be started", false, 2, 1, "The new version is installed, but it could not be started:\n/opt/demo/Demo"},
      {"cannot be started, in Chinese", false, 1, 1, "新版本已经安装，但无法启动：\n/opt/demo/Demo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeLauncher launcher;
    launcher.spawnResult = c.starts;
    std::vector<std::string> told;
    EXPECT_EQ(RestartUpdatedProgram(launcher, "/opt/demo/Demo", c.language,
                                    [&told](const std::string& text) { told.push_back(text); }),
              c.code);
    // The launcher gets the path alone, without further arguments, and is asked exactly once, even
    // when the start fails.
    EXPECT_EQ(launcher.spawned, (std::vector<std::vector<std::string>>{{"/opt/demo/Demo"}}));
    if (std::string(c.told).empty()) {
      EXPECT_TRUE(told.empty());
    } else {
      ASSERT_EQ(told.size(), 1u);
      // Only the beginning is compared, so further text may follow the path.
      EXPECT_TRUE(told[0].starts_with(c.told)) << told[0];
    }
  }
}

// A server that accepts the connection and then sends nothing, until the transfer is stopped.
class SilentTransport : public update::IUpdateTransport {
 public:
  // Returns only after the stop callback says so; without one it would wait forever. The two flags
  // are atomic because the worker thread writes them while the test thread reads them.
  Status Get(const std::string& url, uint64_t, const Sink&, const StopRequest& stop, std::string*) override {
    entered = true;
    while (!(stop && stop())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This pause exposes a destructor that only signals the stop and does not wait: it would come
    // back while returned is still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a last moment inside the transfer
    returned = true;
    return Error{url + ": stopped"};
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
};

TEST_F(UpdateCheckTest, ClosingStopsACheckWaitingOnTheNetworkAndWaitsForIt) {
  auto silent = std::make_shared<SilentTransport>();
  update::WebUpdateEnvironment env;
  env.programPath = bench_.program.path;
  env.transport = silent;
  auto check = std::make_unique<UpdateCheck>(bench_.Context(), std::make_shared<update::TWebUpdate>(std::move(env)));
  check->CheckNewVersion();
  // A real thread is needed here, because the test has to destroy the feature while the transfer
  // is still under way.
  std::thread worker([&] { bench_.platform.app.RunBackground(); });
  while (!silent->entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The destructor has to ask the transfer to stop and then wait until the worker has left it. The
  // loop above made sure that the worker is already inside.
  check.reset();  // the program closes
  EXPECT_TRUE(silent->returned) << "the worker was left inside the transfer";
  // The thread is joined before the posted queue is run, so the two threads do not use the fake
  // application at the same time.
  worker.join();
  bench_.platform.app.RunPosted();
  EXPECT_TRUE(bench_.platform.dialogs.shown.empty());
  EXPECT_TRUE(bench_.platform.boxes.shown.empty());
}

// A transport that fails in a way nobody planned for.
class ThrowingTransport : public test::FakeTransport {
 public:
  // Throws for addresses that end in the given text and passes others on to the fake server. Set
  // throwFor before use: an empty text matches each address.
  Status Get(const std::string& url, uint64_t maxBytes, const Sink& sink, const StopRequest& stop,
             std::string* finalUrl) override {
    if (url.ends_with(throwFor)) throw std::runtime_error("out of memory");
    return FakeTransport::Get(url, maxBytes, sink, stop, finalUrl);
  }
  std::string throwFor;
};

TEST_F(UpdateCheckTest, WorkerThatThrowsStillEnds) {
  test::FakeApplication& app = bench_.platform.app;
  // The first name makes the check fail, the second lets it succeed and makes the download fail.
  for (const char* throwFor : {"NewVersion.txt", "Demo-1.2.0.0"}) {
    SCOPED_TRACE(throwFor);
    auto throwing = std::make_shared<ThrowingTransport>();
    throwing->files = transport_->files;
    throwing->throwFor = throwFor;
    update::WebUpdateEnvironment env;
    env.programPath = bench_.program.path;
    env.transport = throwing;
    env.report = [this](const std::string& line) { lines_.push_back(line); };
    bench_.platform.dialogs.shown.clear();
    bench_.platform.boxes.shown.clear();
    auto check = std::make_unique<UpdateCheck>(bench_.Context(), std::make_shared<update::TWebUpdate>(std::move(env)));
    check->CheckNewVersion();
    // An exception that left the worker's task would end a real program, so the feature has to
    // catch it inside the task.
    EXPECT_NO_THROW(app.RunBackground());
    app.RunPosted();
    // In the second pass the check above has gone through, and the download that will throw is now
    // waiting in the queue.
    const bool duringDownload = std::string(throwFor) != "NewVersion.txt";
    if (duringDownload) {
      ASSERT_EQ(Shown<DownloadProgressRequest>().size(), 1u);
      EXPECT_NO_THROW(app.RunBackground());
      EXPECT_TRUE(Shown<DownloadProgressRequest>()[0].poll().finished) << "the download window closes";
      app.RunPosted();
      ASSERT_EQ(bench_.platform.boxes.shown.size(), 1u);
      // The exception's own text reaches the user, because here an update was already promised. A
      // check that fails is not mentioned.
      EXPECT_NE(bench_.platform.boxes.shown[0].text.find("out of memory"), std::string::npos);
    } else {
      EXPECT_FALSE(check->CheckInFlight()) << "the failed check ended";
      EXPECT_TRUE(bench_.platform.boxes.shown.empty()) << "a failed check is quiet";
    }
    EXPECT_FALSE(app.terminated);
    // The destructor waits for running workers. If a throwing worker were still counted as
    // running, this line would be held up.
    check.reset();  // returns: no worker counts as running any more
  }
}

TEST_F(UpdateCheckTest, ClosingTheProgramCancelsTheUpdate) {
  const std::vector<uint8_t> original = test::ReadFileBytes(bench_.program.path);
  test::FakeApplication& app = bench_.platform.app;
  for (bool duringDownload : {false, true}) {
    SCOPED_TRACE(duringDownload ? "during the download" : "while what's new is open");
    bench_.platform.dialogs.shown.clear();
    // The fake application is shared by both passes, so the end set in the first one has to be
    // taken back.
    app.terminated = false;
    auto check = MakeCheck();
    check->CheckNewVersion();
    app.RunBackground();
    if (!duringDownload) app.terminated = true;  // the tray menu's exit, before the window closed
    app.RunPosted();
    // The posted answer still opens the what's-new window. The end of the program is looked at
    // after that window closes, and in the first pass it keeps the download from being queued.
    EXPECT_EQ(Shown<WhatsNewRequest>().size(), 1u);
    if (duringDownload) {
      ASSERT_EQ(Shown<DownloadProgressRequest>().size(), 1u);
      // The program ends while the download is queued. The worker has to notice this by itself, as
      // the cancel callback is not used here.
      app.terminated = true;
      EXPECT_FALSE(Shown<DownloadProgressRequest>()[0].poll().finished);
      app.RunBackground();
      EXPECT_TRUE(Shown<DownloadProgressRequest>()[0].poll().finished);
      app.RunPosted();
    } else {
      EXPECT_TRUE(Shown<DownloadProgressRequest>().empty());
      EXPECT_TRUE(app.background.empty());
    }
    EXPECT_EQ(bench_.restarts, 0);
    EXPECT_EQ(test::ReadFileBytes(bench_.program.path), original);
    EXPECT_EQ(FolderNamesOf(dir_ / "install"), std::vector<std::string>{"Demo"});
  }
}

TEST_F(UpdateCheckTest, AnswerAfterTheWindowIsGoneDoesNothing) {
  auto check = MakeCheck();
  check->CheckNewVersion();
  bench_.platform.app.RunBackground();
  // The answer is already posted when the feature goes away, so the posted task must find out by
  // itself that its owner is gone.
  check.reset();
  bench_.platform.app.RunPosted();
  EXPECT_TRUE(bench_.platform.dialogs.shown.empty());
  EXPECT_TRUE(bench_.platform.boxes.shown.empty());
}

TEST_F(UpdateCheckTest, WorkerEndingAfterTheFeatureIsGonePostsNothing) {
  const std::vector<uint8_t> original = test::ReadFileBytes(bench_.program.path);
  test::FakeApplication& app = bench_.platform.app;
  for (bool download : {false, true}) {
    SCOPED_TRACE(download ? "download in flight" : "check in flight");
    bench_.platform.dialogs.shown.clear();
    auto check = MakeCheck();
    check->CheckNewVersion();
    if (download) {
      app.RunBackground();
      app.RunPosted();  // what's new, then the download is queued
      ASSERT_EQ(Shown<DownloadProgressRequest>().size(), 1u);
      // The windows shown so far belong to the normal path. They are cleared so that the check at
      // the end sees only what came after the feature was destroyed.
      bench_.platform.dialogs.shown.clear();
    }
    ASSERT_EQ(app.background.size(), 1u);
    // The wait has to have a limit. The worker runs only when the next line calls it, on this same
    // thread, so an unlimited wait would never end.
    check.reset();        // waits its while for the worker, which has not even started
    app.RunBackground();  // the worker ends only now
    // The worker must look whether the feature still exists before it posts, and not leave that to
    // the posted task.
    EXPECT_TRUE(app.posted.empty()) << "a task posted for a feature that is gone";
    app.RunPosted();
    EXPECT_TRUE(bench_.platform.dialogs.shown.empty());
    EXPECT_TRUE(bench_.platform.boxes.shown.empty());
    EXPECT_FALSE(app.terminated);
    EXPECT_EQ(bench_.restarts, 0);
    EXPECT_EQ(test::ReadFileBytes(bench_.program.path), original);
    EXPECT_EQ(FolderNamesOf(dir_ / "install"), std::vector<std::string>{"Demo"});
  }
}

}  // namespace
}  // namespace vela
