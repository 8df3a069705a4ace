// The splash window's timer rule with a clock of the test's own, what the splash and the
// about window show, and the icon the about window takes from the program file.
#include <gtest/gtest.h>

#include <chrono>

#include "FeatureTestSupport.h"
#include "TestUtil.h"
#include "features/AboutWindow.h"
#include "features/LocalTimeOffset.h"
#include "features/SplashWindow.h"
#ifndef _WIN32
#include "pack/ResourceWriter.h"
#endif
#include "support/Base64.h"

namespace vela {
namespace {

// The about window's platform text of this build.
#ifdef _WIN32
constexpr char kPlatform[] = " ( win64 )";
#else
// Checks when the splash window closes, how a moment becomes a day number, and what the splash and
// about windows hand to the platform. The timer tests pass in clocks of their own and call
// Timer1Timer once per simulated second, so nothing really waits. The window tests fill a
// FeatureBench with options, open the window and read the request that the fake dialogs recorded.
// The page-loaded flag in the shared run values links the two halves: showing the splash clears
// it, and a later load lets a tick close the window.
constexpr char kPlatform[] = " ( linux64 )";
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

TEST(SplashTimer, ClosesAfterTheDelayOnceThePageHasLoaded) {
  const struct {
    const char* name;
    int delay;
    bool loadedBeforeShow;
    std::optional<double> loadsAtSecond;  // nothing: never
    int closesAtTick;
  } cases[] = {
      {"delay 0, page loads at 2.5 s", 0, false, 2.5, 3},
      {"delay 0, page loads at once: one tick at the earliest", 0, false, 0.1, 1},
      {"negative delay counts as none", -5, false, 0.5, 1},
      {"the smallest delay counts down without overflow", INT32_MIN, false, 3.5, 4},
      {"delay 3, page loads at once: N + 1 ticks", 3, false, 0.1, 4},
      {"delay 3, page loads at 6.5 s", 3, false, 6.5, 7},
      {"delay 30, page loads at once: the 20 s deadline first", 30, false, 0.1, 21},
      {"page never loads", 0, false, std::nullopt, 21},
      {"page loaded before the splash does not count", 0, true, std::nullopt, 21},
      {"page loaded before the splash, loads again later", 0, true, 4.5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedRunValues run;
    Steady::time_point now = Steady::time_point{} + std::chrono::hours(1000);
    const Steady::time_point shown = now;
    const Clock::time_point wallShown = Clock::time_point{} + std::chrono::hours(24 * 20000);
    // The timer reads the time through the lambda, which refers to the local variable, so
    // assigning to now is all it takes to move the clock.
    SplashTimer timer(
        run, c.delay, [&now] { return now; }, [&] { return wallShown; });
    // The flag is set before the show on purpose. FormShow clears it, so a page that loaded
    // earlier cannot close the splash, and only a load after the show counts.
    run.PageLoaded = c.loadedBeforeShow;
    timer.FormShow();
    EXPECT_FALSE(run.PageLoaded);
    // The deadline is kept as a day number, in which 20 seconds are about 0.00023. The tolerance
    // of 1e-9 days is less than a tenth of a millisecond.
    EXPECT_NEAR(run.SplashDeadline, LocalDateTimeOf(wallShown + 20s), 1e-9);
    int closedAt = 0;
    for (int tick = 1; tick <= 30 && closedAt == 0; ++tick) {
      now = shown + std::chrono::seconds(tick);
      // A load is seen at the first tick after it: with 2.5 s the flag is set at tick 3, which
      // also closes the splash when the delay is 0.
      if (c.loadsAtSecond && *c.loadsAtSecond < tick) run.PageLoaded = true;
      // With delay 3 and an early load, three ticks count down and the fourth closes. With delay
      // 30 the deadline comes first: tick 20 falls exactly on it and does not close yet, so tick
      // 21 does.
      if (timer.Timer1Timer()) closedAt = tick;
    }
    // A value of 0 would mean that none of the 30 ticks closed the splash.
    EXPECT_EQ(closedAt, c.closesAtTick);
  }
}

TEST(SplashTimer, WallClockSetBackOrForwardDoesNotMoveTheDeadline) {
  const struct {
    const char* name;
    std::chrono::hours step;  // the wall clock jumps by this right after the show
  } cases[] = {{"set back an hour", -1h}, {"set forward an hour", 1h}, {"set back a day", -24h}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedRunValues run;
    Steady::time_point now = Steady::time_point{} + 1000h;
    const Steady::time_point shown = now;
    Clock::time_point wall = Clock::now();
    SplashTimer timer(
        run, 0, [&now] { return now; }, [&wall] { return wall; });
    timer.FormShow();
    // The jump comes after FormShow has taken its start time. A deadline measured on the wall
    // clock would now lie an hour or a day off, while the steady clock runs on evenly.
    wall += c.step;
    int closedAt = 0;
    for (int tick = 1; tick <= 30 && closedAt == 0; ++tick) {
      now = shown + std::chrono::seconds(tick);
      wall += 1s;
      if (timer.Timer1Timer()) closedAt = tick;
    }
    EXPECT_EQ(closedAt, 21) << "the page never loads: the first tick after 20 s closes it";
  }
}

TEST(SplashTimer, LocalDateTimeIsDaysSince1899) {
  // 2025-11-30 14:30:52 UTC.
  const Clock::time_point moment = Clock::from_time_t(1764513052);
#ifdef _WIN32
  // Windows takes the time zone from the system, not from TZ: the local value is the UTC one
  // moved by the zone's offset at that moment.
  const double offsetDays = static_cast<double>(UtcOffsetSecondsAt(1764513052)) / 86400.0;
  EXPECT_NEAR(LocalDateTimeOf(moment) - offsetDays, 45991.60476851852, 1e-9);
  // The text can be named in advance only where the zone's offset is zero; elsewhere the local
  // time differs from it.
  if (offsetDays == 0) {
    EXPECT_EQ(FormatDateTime(LocalDateTimeOf(moment)), "2025-11-30 14:30:52");
  }
#else
  // The zone is fixed for the whole process, and tzset makes the C library read the variable again
  // before the conversion.
  setenv("TZ", "UTC", 1);
  tzset();
  // The whole part counts days, with 1899-12-30 as day 0. The fraction is the time of day:
  // 14:30:52 is 52252 seconds, and 52252 / 86400 gives 0.604768....
  EXPECT_NEAR(LocalDateTimeOf(moment), 45991.60476851852, 1e-9);
  EXPECT_EQ(FormatDateTime(LocalDateTimeOf(moment)), "2025-11-30 14:30:52");
#endif
}

TEST(SplashWindow, ShowsTheOptionsAndClosesByItsTick) {
  test::FeatureBench bench;
  OptionSet& o = bench.options;
  o.EX_Splash_Title = "Welcome";
  o.EX_Splash_Detail = "Demo Studio";
  o.EX_Version = "1.2.3";
  o.EX_Title_Theme = "Carbon";
  o.EX_Splash_Image = "iVBO\r\nRw==";  // line breaks are skipped
  o.EX_SplashDelay = 0;
  Steady::time_point now = Steady::now();
  // The splash gets the steady clock only, so the ticks below depend on now and not on how long
  // the test takes.
  SplashWindow splash(bench.Context(), [&now] { return now; });
  bench.run.PageLoaded = true;
  splash.ShowModal();
  ASSERT_EQ(bench.platform.dialogs.shown.size(), 1u);
  const auto& request = std::get<platform::SplashRequest>(bench.platform.dialogs.shown[0]);
  EXPECT_EQ(request.caption, "Welcome");
  EXPECT_EQ(request.detail, "Demo Studio");
  EXPECT_EQ(request.version, "v1.2.3");
  EXPECT_EQ(request.style, "Carbon");
  EXPECT_EQ(request.image, Base64Decode("iVBORw=="));
  EXPECT_EQ(bench.platform.dialogs.owners[0], nullptr) << "centred on the screen";
  EXPECT_FALSE(bench.run.PageLoaded) << "cleared when shown";
  now += 1s;
  // The delay is 0, yet the tick refuses to close, because the show cleared the flag and no page
  // has loaded since.
  EXPECT_FALSE(request.tick());
  bench.run.PageLoaded = true;
  now += 1s;
  EXPECT_TRUE(request.tick());
}

TEST(AboutWindow, RowsByLanguage) {
  const struct {
    int language;
    const char* caption;
    const char* version;
    const char* buildTime;
    const char* name;
    const char* company;
    const char* close;
  } cases[] = {
      {1, "关于", "软件版本: ", "生成时间: ", "软件名称: ", "公司名称: ", "关 闭"},
      {2, "About", "Version: ", "Build Time: ", "Product: ", "Company: ", "Close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    test::FeatureBench bench;
    bench.options.EX_Language_ID = c.language;
    bench.options.EX_Version = "1.2.3";
    bench.options.EX_BuildTime = 45991.60476851852;  // 2025-11-30 14:30:52
    bench.options.EX_SoftName = "Demo";
    bench.options.EX_Company = "Corvid";
    bench.options.EX_Title_Theme = "Sky";
    AboutWindow about(bench.Context());
    about.ShowModal();
    ASSERT_EQ(bench.platform.dialogs.shown.size(), 1u);
    EXPECT_EQ(bench.platform.dialogs.owners[0], &bench.form.Window());
    const auto& r = std::get<platform::AboutRequest>(bench.platform.dialogs.shown[0]);
    EXPECT_EQ(r.caption, c.caption);
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0].caption, c.version);
    // The platform text is appended straight to the version and brings its own leading space,
    // giving 1.2.3 ( linux64 ) on Linux.
    EXPECT_EQ(r.rows[0].value, std::string("1.2.3") + kPlatform);
    EXPECT_EQ(r.rows[1].caption, c.buildTime);
    EXPECT_EQ(r.rows[1].value, "2025-11-30 14:30:52");
    EXPECT_EQ(r.rows[2].caption, c.name);
    EXPECT_EQ(r.rows[2].value, "Demo");
    EXPECT_EQ(r.rows[3].caption, c.company);
    EXPECT_EQ(r.rows[3].value, "Corvid");
    EXPECT_EQ(r.closeButton, c.close);
    EXPECT_EQ(r.style, "Sky");
    EXPECT_TRUE(r.icon.empty()) << "no program file, no icon";
  }
}

TEST(AboutWindow, EmptyValuesKeepTheirCaptionsAndTheIconComesFromTheProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "the fixture program is an ELF file with a resource section; the Windows "
                  "resource reader has its own tests";
#else
  test::TempDir dir;
  // The bytes are compared and not drawn, so a short array is enough and need not be a complete
  // picture.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  // The program file with its icon must exist before the request is built below, since the icon is
  // read from the path given to the bench.
  ASSERT_TRUE(pack::WriteResourceSection("/bin/true", dir / "Demo", {{ResourceType::Icon, "MAINICON", png}}).ok());
  test::FeatureBench bench(dir / "Demo");
  bench.options.EX_Language_ID = 2;
  AboutWindow about(bench.Context());
  // Request builds the content without opening a window, so nothing has to be taken from the
  // recorded dialogs.
  const platform::AboutRequest r = about.Request();
  EXPECT_EQ(r.icon, png);
  EXPECT_EQ(r.rows[2].caption, "Product: ");
  EXPECT_EQ(r.rows[2].value, "");
  EXPECT_EQ(r.rows[3].caption, "Company: ");
  EXPECT_EQ(r.rows[3].value, "");
  // With no version set, only the platform text is left, leading space included.
  EXPECT_EQ(r.rows[0].value, kPlatform);
#endif
}

}  // namespace
}  // namespace vela
