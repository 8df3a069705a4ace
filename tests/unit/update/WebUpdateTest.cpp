// The update component against an in-memory server: which offers it takes, which it
// refuses, and that the old program survives every failed update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "UpdateTestSupport.h"
#include "support/Base64.h"
#include "support/FileIo.h"
#include "support/Helpers.h"

namespace vela::test {
namespace {

namespace fs = std::filesystem;
using update::TWebUpdate;

constexpr char kBase[] = "http://updates.test/app/";
constexpr char kControl[] = "http://updates.test/app/NewVersion.txt";
constexpr char kFile[] = "http://updates.test/app/Demo-1.1.0.0";

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the value of `key` in a control file text (or removes the line when `value` is
// nothing).
std::string WithKey(const std::string& text, const std::string& key, const std::optional<std::string>& value) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.starts_with(key + "=")) {
      if (value) out += key + "=" + *value + "\r\n";
    } else {
      out += line + "\r\n";
    }
  }
  return out;
}

// What one update attempt came to, gathered in a child process where needed.
struct Outcome {
  bool offered = false;
  std::string error;  // of DoUpdate; empty when it succeeded or was not reached
  std::vector<std::string> lines;
  bool restarted = false;
  bool stopped = false;

  std::string Serialise() const {
    std::string s =
        std::string(offered ? "1" : "0") + (restarted ? "1" : "0") + (stopped ? "1" : "0") + "\n" + error + "\n";
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
  static Outcome Parse(const std::string& s) {
    Outcome o;
    if (s.size() < 4) return o;
    o.offered = s[0] == '1';
    o.restarted = s[1] == '1';
    o.stopped = s[2] == '1';
    size_t start = 4;
    size_t end = s.find('\n', start);
    o.error = s.substr(start, end - start);
    for (start = end + 1; start < s.size(); start = end + 1) {
      end = s.find('\n', start);
      o.lines.push_back(s.substr(start, end - start));
    }
    return o;
  }
};

// Runs `body` in a child process and returns what it wrote (for the limits a test sets on
// itself: a file size limit, another user).
std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = body();
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

class WebUpdateFlow : public testing::Test {
 protected:
  void SetUp() override {
    author_ = MakeKeyPair(dir_.path(), "author");
    fs::create_directories(installDir_);
    fs::create_directories(dir_ / "build");
    MakeProgram(program_, "1.0.0.0", author_.publicKey(), 1000, 1);
    MakeProgram(dir_ / "build/Demo", "1.1.0.0", author_.publicKey(), 150000, 2);
    Publish(dir_ / "build/Demo", author_, dir_ / "web", "First\nSecond");
    transport_->ServeFolder(dir_ / "web", kBase);
    original_ = ReadFileBytes(program_);
  }

  std::unique_ptr<TWebUpdate> Updater(const std::string& buildKeyHex = "") {
    auto updater = MakeUpdater(program_, transport_, lines_, buildKeyHex);
    updater->SetURL(update::ControlFileAddress("http://updates.test/app"));
    updater->OnRestartProgram = [this](const std::string& path) { restartedWith_ = path; };
    return updater;
  }

  // One check and, when offered, one update; `beforeDownload` runs between the two.
  Outcome Attempt(const std::function<void()>& beforeDownload = {}, const update::UpdateProgress& progress = {}) {
    std::unique_ptr<TWebUpdate> updater = Updater();
    Outcome o;
    o.offered = updater->NewVersionAvailable();
    if (o.offered) {
      if (beforeDownload) beforeDownload();
      Status s = updater->DoUpdate(progress);
      if (!s) o.error = s.error();
    }
    o.lines = lines_;
    o.restarted = !restartedWith_.empty();
    o.stopped = updater->IsStopped();
    return o;
  }

  void ExpectOldProgramIntact() {
    EXPECT_EQ(ReadFileBytes(program_), original_) << "the old program changed";
    EXPECT_EQ(FolderNames(installDir_), std::vector<std::string>{"Demo"}) << "a temporary file stayed behind";
    EXPECT_EQ(GetFileVersionText(program_), "1.0.0.0");
  }

  TempDir dir_;
  KeyPair author_;
  std::string installDir_ = dir_ / "install";
  std::string program_ = installDir_ + "/Demo";
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::vector<uint8_t> original_;
  std::vector<std::string> lines_;
  std::string restartedWith_;
};

TEST_F(WebUpdateFlow, InstallsASignedNewerBuildAndRestarts) {
  std::unique_ptr<TWebUpdate> updater = Updater();
  ASSERT_TRUE(updater->NewVersionAvailable());
  EXPECT_EQ(transport_->requests, std::vector<std::string>{kControl});
  EXPECT_EQ(*updater->NewWhatsNew(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(updater->NewVersionInfo(), "1.1.0.0");

  std::vector<std::pair<uint64_t, uint64_t>> progress;
  std::vector<std::string> order;
  updater->OnAppRestart = [&](bool& allow) {
    order.push_back("ask");
    EXPECT_TRUE(allow);
  };
  updater->OnRestartProgram = [&](const std::string& path) { order.push_back("restart " + path); };
  Status s = updater->DoUpdate([&](uint64_t done, uint64_t total) {
    progress.emplace_back(done, total);
    return true;
  });
  ASSERT_TRUE(s.ok()) << s.error();

  const std::vector<uint8_t> build = ReadFileBytes(dir_ / "build/Demo");
  EXPECT_EQ(ReadFileBytes(program_), build);
  EXPECT_EQ(GetFileVersionText(program_), "1.1.0.0");
  struct stat st {};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(FolderNames(installDir_), std::vector<std::string>{"Demo"});
  EXPECT_EQ(Shell(ShellQuote(program_)), 0) << "the new program runs";
  EXPECT_EQ(order, (std::vector<std::string>{"ask", "restart " + program_}));
  EXPECT_TRUE(lines_.empty());

  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), std::make_pair(uint64_t{0}, uint64_t{build.size()}));
  EXPECT_EQ(progress.back(), std::make_pair(uint64_t{build.size()}, uint64_t{build.size()}));
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
}

TEST_F(WebUpdateFlow, DownloadLeftBehindByAKilledProcessIsRemovedAndALiveOneKept) {
  WriteFileText(installDir_ + "/.Demo.update-a1B2c3", "half a download");
  WriteFileText(installDir_ + "/.Demo.notours", "kept");
  // Names of the same length that are not downloads (another writer's temporary files).
  WriteFileText(installDir_ + "/.Demo.a1B2c3", "another writer's file");
  WriteFileText(installDir_ + "/.Demo.updateX-a1B2c3", "kept");
  // Another running process still writing its download: its lock keeps the file.
  WriteFileText(installDir_ + "/.Demo.update-x9Y8z7", "download in progress");
  UniqueFd writer(open((installDir_ + "/.Demo.update-x9Y8z7").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(flock(writer.get(), LOCK_EX), 0);
  std::unique_ptr<TWebUpdate> updater = Updater();
  ASSERT_TRUE(updater->NewVersionAvailable());
  std::string downloadName;
  ASSERT_TRUE(updater
                  ->DoUpdate([&](uint64_t, uint64_t) {
                    for (const std::string& name : FolderNames(installDir_))
                      if (name.starts_with(".Demo.update-") && name != ".Demo.update-x9Y8z7") downloadName = name;
                    return true;
                  })
                  .ok());
  EXPECT_EQ(downloadName.size(), std::string(".Demo.update-XXXXXX").size()) << downloadName;
  EXPECT_EQ(FolderNames(installDir_), (std::vector<std::string>{".Demo.a1B2c3", ".Demo.notours", ".Demo.update-x9Y8z7",
                                                                ".Demo.updateX-a1B2c3", "Demo"}));
}

TEST_F(WebUpdateFlow, DownloadComesFromBesideTheRedirectedControlFile) {
  transport_->redirects[kControl] = "https://mirror.test/v2/NewVersion.txt";
  transport_->ServeFolder(dir_ / "web", "https://mirror.test/v2/");
  transport_->files.erase(kFile);  // the old folder no longer has the build
  std::unique_ptr<TWebUpdate> updater = Updater();
  ASSERT_TRUE(updater->NewVersionAvailable());
  Status s = updater->DoUpdate({});
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(transport_->requests, (std::vector<std::string>{kControl, "https://mirror.test/v2/Demo-1.1.0.0"}));
  EXPECT_EQ(GetFileVersionText(program_), "1.1.0.0");
}

TEST_F(WebUpdateFlow, FailedSignedVersionIsNotOfferedAgainUntilANewerOne) {
  const std::string remembered = dir_ / "data/folder/Demo.refused-update";
  const std::string control = transport_->files[kControl];
  const auto updater = [&] {
    auto u = MakeUpdater(program_, transport_, lines_, "", remembered);
    u->SetURL(update::ControlFileAddress("http://updates.test/app"));
    return u;
  };
  const struct {
    const char* name;
    std::function<void()> spoil;  // makes the attempt fail
    bool cancel;
    bool remembers;
  } cases[] = {
      {"refused: unsigned", [&] { transport_->files[kControl] = WithKey(control, "signature", std::nullopt); }, false,
       false},
      {"failed: the download breaks off", [&] { transport_->cutAfter[kFile] = 1000; }, false, true},
      {"cancelled by the user", [] {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "data");
    transport_->files[kControl] = control;
    transport_->cutAfter.clear();
    c.spoil();
    {
      auto first = updater();
      if (first->NewVersionAvailable()) {
        EXPECT_FALSE(first->DoUpdate([&](uint64_t, uint64_t) { return !c.cancel; }).ok());
      }
      EXPECT_TRUE(first->IsStopped());
      EXPECT_EQ(first->WasCancelled(), c.cancel);
      EXPECT_EQ(first->StoppedVersion(), "1.1.0.0");
    }
    EXPECT_EQ(fs::exists(remembered), c.remembers);
    if (c.remembers) {
      const std::vector<uint8_t> bytes = ReadFileBytes(remembered);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1.1.0.0\nverified\n");
      EXPECT_EQ(fs::status(remembered).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // The next start: the same version, now well published, is offered only when it was not
    // refused; the program stays as it is.
    transport_->files[kControl] = control;
    transport_->cutAfter.clear();
    lines_.clear();
    auto next = updater();
    EXPECT_EQ(next->NewVersionAvailable(), !c.remembers);
    EXPECT_FALSE(next->IsStopped());
    EXPECT_TRUE(lines_.empty()) << "quiet";
    ExpectOldProgramIntact();
  }

  // A newer publication is offered again.
  MakeProgram(dir_ / "build/Demo", "1.2.0.0", author_.publicKey(), 150000, 4);
  Publish(dir_ / "build/Demo", author_, dir_ / "web", "Newer");
  transport_->ServeFolder(dir_ / "web", kBase);
  EXPECT_TRUE(updater()->NewVersionAvailable());
}

// Whoever answers the update address without the author's key cannot keep genuine updates
// away: an unsigned offer of the highest version is refused and forgotten, and the signed
// 1.1.0.0 published after it is offered at the next start.
TEST_F(WebUpdateFlow, UntrustedOfferDoesNotKeepALaterSignedOneAway) {
  const std::string remembered = dir_ / "data/folder/Demo.refused-update";
  const std::string control = transport_->files[kControl];
  const auto updater = [&] {
    auto u = MakeUpdater(program_, transport_, lines_, "", remembered);
    u->SetURL(update::ControlFileAddress("http://updates.test/app"));
    return u;
  };
  transport_->files[kControl] =
      WithKey(WithKey(control, "signature", std::nullopt), "newversion", "65535.65535.65535.65535");
  {
    auto first = updater();
    EXPECT_FALSE(first->NewVersionAvailable());
    EXPECT_TRUE(first->IsStopped());
    EXPECT_EQ(first->StoppedVersion(), "65535.65535.65535.65535");
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("refused"), std::string::npos) << lines_[0];
  }
  EXPECT_FALSE(fs::exists(remembered)) << "an untrusted offer was remembered";

  transport_->files[kControl] = control;
  lines_.clear();
  auto next = updater();
  EXPECT_TRUE(next->NewVersionAvailable());
  EXPECT_EQ(next->NewVersionInfo(), "1.1.0.0");
  EXPECT_TRUE(lines_.empty());
  ASSERT_TRUE(next->DoUpdate({}).ok());
  EXPECT_EQ(GetFileVersionText(program_), "1.1.0.0");
}

// A refused-version file of one line, as builds that also remembered untrusted offers wrote
// it, is not honoured; one with the second line is.
TEST_F(WebUpdateFlow, RefusedVersionFileCountsOnlyWithItsVerifiedLine) {
  const std::string remembered = dir_ / "data/Demo.refused-update";
  const struct {
    const char* name;
    const char* contents;
    bool offered;
  } cases[] = {
      {"one line of an earlier build", "65535.65535.65535.65535\n", true},
      {"one line without its end", "1.1.0.0", true},
      {"verified, same version", "1.1.0.0\nverified\n", false},
      {"verified, higher version", "65535.65535.65535.65535\nverified\n", false},
      {"verified, older version", "1.0.5.0\nverified\n", true},
      {"verified with CR LF", "1.1.0.0\r\nverified\r\n", false},
      {"another second line", "1.1.0.0\nunchecked\n", true},
  };
  fs::create_directories(dir_ / "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(remembered, c.contents);
    auto u = MakeUpdater(program_, transport_, lines_, "", remembered);
    u->SetURL(update::ControlFileAddress("http://updates.test/app"));
    EXPECT_EQ(u->NewVersionAvailable(), c.offered);
    EXPECT_TRUE(lines_.empty());
  }
}

TEST_F(WebUpdateFlow, RestartCanBeDeclined) {
  std::unique_ptr<TWebUpdate> updater = Updater();
  ASSERT_TRUE(updater->NewVersionAvailable());
  updater->OnAppRestart = [](bool& allow) { allow = false; };
  ASSERT_TRUE(updater->DoUpdate({}).ok());
  EXPECT_TRUE(restartedWith_.empty());
  EXPECT_EQ(GetFileVersionText(program_), "1.1.0.0");
}

TEST_F(WebUpdateFlow, NoWhatsNewWhenTheUpdateOffersNone) {
  fs::remove_all(dir_ / "web");
  Publish(dir_ / "build/Demo", author_, dir_ / "web", "");
  transport_->ServeFolder(dir_ / "web", kBase);
  std::unique_ptr<TWebUpdate> updater = Updater();
  ASSERT_TRUE(updater->NewVersionAvailable());
  EXPECT_FALSE(updater->NewWhatsNew().has_value());
}

TEST_F(WebUpdateFlow, NothingOfferedIsQuietAndChecksAgain) {
  const std::string control = transport_->files[kControl];
  const struct {
    const char* name;
    std::optional<std::string> controlText;  // nothing: the server has no control file
  } cases[] = {
      {"same version", WithKey(control, "newversion", "1.0.0.0")},
      {"older version", WithKey(control, "newversion", "0.9.9.9")},
      {"no control file", std::nullopt},
      {"an error page", std::string("<html><body>Not here</body></html>")},
      {"bad newversion", WithKey(control, "newversion", "1.1")},
      {"no section", std::string("newversion=9.9.9.9\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.controlText)
      transport_->files[kControl] = *c.controlText;
    else
      transport_->files.erase(kControl);
    transport_->requests.clear();
    std::unique_ptr<TWebUpdate> updater = Updater();
    EXPECT_FALSE(updater->NewVersionAvailable());
    EXPECT_FALSE(updater->NewVersionAvailable());
    EXPECT_EQ(transport_->requests.size(), 2u) << "every show checks again";
    EXPECT_FALSE(updater->IsStopped());
    EXPECT_TRUE(lines_.empty());
  }
  ExpectOldProgramIntact();
}

TEST_F(WebUpdateFlow, UntrustedOffersAreRefusedOnceAndForAll) {
  const std::string control = transport_->files[kControl];
  KeyPair stranger = MakeKeyPair(dir_.path(), "stranger");
  Publish(dir_ / "build/Demo", stranger, dir_ / "web-stranger");
  const std::vector<uint8_t> strangerControl = ReadFileBytes(dir_ / "web-stranger/NewVersion.txt");
  const std::string strangerSignature =
      update::ParseControlFile(std::string(strangerControl.begin(), strangerControl.end()))->signature;
  // Another program of the same author, signed with the same key.
  fs::create_directories(dir_ / "other");
  MakeProgram(dir_ / "other/Demo", "1.1.0.0", author_.publicKey(), 150000, 5, "ffeeddccbbaa99887766554433221100");
  Publish(dir_ / "other/Demo", author_, dir_ / "web-other");
  const std::vector<uint8_t> otherControl = ReadFileBytes(dir_ / "web-other/NewVersion.txt");
  // The form a signature had before it covered the whole control file.
  Result<update::UpdateControl> parsed = update::ParseControlFile(control);
  ASSERT_TRUE(parsed.ok());
  Result<std::vector<uint8_t>> earlier =
      pack::SignEd25519(author_.signing, "Vela_Run update 1\nsha256=" + parsed->newchecksum + "\nfile=" + parsed->file +
                                             "\nversion=" + parsed->newversionText + "\n");
  ASSERT_TRUE(earlier.ok());

  const struct {
    const char* name;
    std::string controlText;
    bool programKey;  // the running program carries the author's key
    const char* reason;
  } cases[] = {
      {"unsigned", WithKey(control, "signature", std::nullopt), true, "not signed"},
      {"signed by another key", WithKey(control, "signature", strangerSignature), true, "signature does not match"},
      {"version raised after signing", WithKey(control, "newversion", "1.2.0.0"), true, "signature does not match"},
      {"checksum changed after signing", WithKey(control, "newchecksum", std::string(64, '0')), true,
       "signature does not match"},
      {"file changed after signing", WithKey(control, "file", "Other"), true, "signature does not match"},
      {"size raised after signing", WithKey(control, "newsize", "68719476736"), true, "signature does not match"},
      {"what's new changed after signing", WithKey(control, "descr", "Visit evil.test"), true,
       "signature does not match"},
      {"program id changed after signing", WithKey(control, "programid", std::string(32, '0')), true,
       "signature does not match"},
      {"a key added after signing", control + "unconditional=1\r\n", true, "signature does not match"},
      {"signed in the earlier form", WithKey(control, "signature", Base64Encode(earlier->data(), earlier->size())),
       true, "signature does not match"},
      {"another program's update, same key", std::string(otherControl.begin(), otherControl.end()), true,
       "another program"},
      {"another program name, same key and id", Resigned(control + "program=Other\r\n", author_), true,
       "another program"},
      {"no program id", Resigned(WithKey(control, "programid", std::nullopt), author_), true, "names no programid"},
      {"garbled signature", WithKey(control, "signature", "AAAA"), true, "not 64 bytes"},
      {"no size", WithKey(control, "newsize", std::nullopt), true, "no newsize"},
      {"no key in program or build", control, false, "neither the program nor the build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.programKey) MakeProgram(program_, "1.0.0.0", std::nullopt, 1000, 1);
    original_ = ReadFileBytes(program_);
    transport_->files[kControl] = c.controlText;
    transport_->requests.clear();
    lines_.clear();
    std::unique_ptr<TWebUpdate> updater = Updater();
    EXPECT_FALSE(updater->NewVersionAvailable());
    EXPECT_TRUE(updater->IsStopped());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("refused"), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[0].find(c.reason), std::string::npos) << lines_[0];
    // No further check in this process: no refusal loop at every show.
    EXPECT_FALSE(updater->NewVersionAvailable());
    EXPECT_FALSE(updater->DoUpdate({}).ok());
    EXPECT_EQ(transport_->requests, std::vector<std::string>{kControl});
    EXPECT_EQ(lines_.size(), 1u);
    ExpectOldProgramIntact();
  }
}

TEST_F(WebUpdateFlow, BuildKeyChecksAProgramWithoutOne) {
  MakeProgram(program_, "1.0.0.0", std::nullopt, 1000, 1);
  const update::PublicKey key = author_.publicKey();
  std::unique_ptr<TWebUpdate> updater = Updater(update::HexText(key.data(), key.size()));
  EXPECT_TRUE(updater->NewVersionAvailable());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(WebUpdateFlow, FailedDownloadsKeepTheOldProgram) {
  const std::string control = transport_->files[kControl];
  const std::string build = transport_->files[kFile];
  const size_t size = build.size();

  // A signed offer whose program's own version record does not say what was signed.
  MakeProgram(dir_ / "build/Mislabelled", "1.0.5.0", author_.publicKey(), 150000, 3);
  const std::vector<uint8_t> mislabelled = ReadFileBytes(dir_ / "build/Mislabelled");
  update::Sha256 sha;
  sha.Update(mislabelled.data(), mislabelled.size());
  const update::Sha256Digest digest = sha.Final();
  const std::string mislabelledSha = update::HexText(digest.data(), digest.size());
  const std::string mislabelledControl = Resigned(
      WithKey(WithKey(control, "newchecksum", mislabelledSha), "newsize", std::to_string(mislabelled.size())), author_);

  std::string tampered = build;
  tampered[tampered.size() / 2] ^= 0x55;

  const struct {
    const char* name;
    std::string controlText;
    std::string body;
    std::optional<size_t> cutAfter;
    int childLimit;  // 0 none, 1 disk full, 2 folder made read-only after the check
    bool cancel;
    const char* reason;
  } cases[] = {
      {"download cut half-way", control, build, size / 2, 0, false, "connection dropped"},
      {"control file claims more bytes",
       Resigned(WithKey(control, "newsize", std::to_string(size + 100)), author_),
       build,
       {},
       0,
       false,
       "announced"},
      {"control file claims fewer bytes",
       Resigned(WithKey(control, "newsize", std::to_string(size - 100)), author_),
       build,
       {},
       0,
       false,
       "larger than announced"},
      {"tampered build", control, tampered, {}, 0, false, "SHA-256"},
      {"version record differs from the signed one",
       mislabelledControl,
       std::string(mislabelled.begin(), mislabelled.end()),
       {},
       0,
       false,
       "version is \"1.0.5.0\""},
      {"disk full", control, build, {}, 1, false, "cannot write"},
      {"folder made read-only after the check", control, build, {}, 2, false, "cannot create a file"},
      {"program closing during the download", control, build, {}, 0, true, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->files[kControl] = c.controlText;
    transport_->files[kFile] = c.body;
    transport_->cutAfter.clear();
    if (c.cutAfter) transport_->cutAfter[kFile] = *c.cutAfter;
    lines_.clear();
    restartedWith_.clear();

    const auto attempt = [&]() {
      if (c.childLimit == 1) LimitFileSize(original_.size() + size / 2);
      std::function<void()> before;
      if (c.childLimit == 2) {
        if (geteuid() == 0) {  // root writes anywhere: be an ordinary user who owns the folder
          if (chmod(dir_.path().c_str(), 0755) != 0 || chown(installDir_.c_str(), 65534, 65534) != 0 ||
              chown(program_.c_str(), 65534, 65534) != 0 || setresgid(65534, 65534, 65534) != 0 ||
              setresuid(65534, 65534, 65534) != 0)
            return std::string("cannot become another user");
        }
        before = [&] { chmod(installDir_.c_str(), 0555); };
      }
      int calls = 0;
      update::UpdateProgress progress = [&](uint64_t, uint64_t) { return !c.cancel || ++calls < 3; };
      return Attempt(before, progress).Serialise();
    };
    Outcome o = Outcome::Parse(c.childLimit ? RunInChild(attempt) : attempt());
    if (c.childLimit == 2) {
      chmod(installDir_.c_str(), 0755);
      if (geteuid() == 0) {
        ASSERT_EQ(chown(installDir_.c_str(), 0, 0) + chown(program_.c_str(), 0, 0), 0);
      }
    }
    EXPECT_TRUE(o.offered);
    EXPECT_NE(o.error.find(c.reason), std::string::npos) << o.error;
    EXPECT_FALSE(o.restarted);
    EXPECT_TRUE(o.stopped);
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_NE(o.lines[0].find("the program is unchanged"), std::string::npos) << o.lines[0];
    ExpectOldProgramIntact();
  }
}

}  // namespace
}  // namespace vela::test
