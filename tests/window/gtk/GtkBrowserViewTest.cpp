// The WebKitGTK browser view in this process, on a real display (run by
// tests/e2e/gtk_backend.sh under Xvfb and openbox): events injected into the engine's widget
// and what the screen then shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/GtkBrowserView.h"
#include "platform/gtk/GtkPlatform.h"

namespace vela::gtk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRed[] = "255,0,0";
constexpr char kWhite[] = "255,255,255";

// Runs the main loop until `done` or the time-out; returns `done()`.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

void Wait(std::chrono::milliseconds time) {
  (void)RunUntil([] { return false; }, time);
}

// The colour ("r,g,b") the screen shows at (x, y) of `widget`.
std::string PixelAt(GtkWidget* widget, int x, int y) {
  g_autoptr(GdkPixbuf) pixel = gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), x, y, 1, 1);
  if (!pixel) return "none";
  const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
  return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

// A touchpad pinch as the toolkit delivers it: begin, one update to `scale`, end.
void InjectTouchpadPinch(GtkWidget* widget, double scale) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  const double x = gtk_widget_get_allocated_width(widget) / 2.0;
  const double y = gtk_widget_get_allocated_height(widget) / 2.0;
  for (auto [phase, factor] :
       {std::pair{GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0}, std::pair{GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, scale},
        std::pair{GDK_TOUCHPAD_GESTURE_PHASE_END, scale}}) {
    GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
    event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(window));
    event->touchpad_pinch.send_event = TRUE;
    event->touchpad_pinch.phase = phase;
    event->touchpad_pinch.n_fingers = 2;
    event->touchpad_pinch.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    event->touchpad_pinch.x = x;
    event->touchpad_pinch.y = y;
    event->touchpad_pinch.scale = factor;
    // Gestures ignore events without a source device.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gdk_event_set_source_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
    Wait(std::chrono::milliseconds(50));
  }
}

// A touch-screen event of `sequence` at the widget's centre.
void InjectTouch(GtkWidget* widget, GdkEventType type, uintptr_t sequence) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkEvent* event = gdk_event_new(type);
  event->touch.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->touch.send_event = TRUE;
  event->touch.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  event->touch.sequence = reinterpret_cast<GdkEventSequence*>(sequence);
  event->touch.x = gtk_widget_get_allocated_width(widget) / 2.0 + static_cast<double>(sequence) * 10;
  event->touch.y = gtk_widget_get_allocated_height(widget) / 2.0;
  event->touch.emulating_pointer = sequence == 1;
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gdk_event_set_source_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

class GtkBrowserViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<std::unique_ptr<GtkPlatform>> created = GtkPlatform::Create();
    ASSERT_TRUE(created.ok()) << created.error();
    platform_ = std::move(created).value().release();
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  static GtkPlatform* platform_;
};

GtkPlatform* GtkBrowserViewTest::platform_ = nullptr;

TEST_F(GtkBrowserViewTest, WarmedUpEngineShowsOnlyTheFirstRealPage) {
  ASSERT_NE(platform_, nullptr);
  platform::BrowserConfig config;
  config.privateMode = true;
  // The engine starts before the view exists, and loads its blank page meanwhile.
  platform_->WarmUpEngine(config);
  Wait(std::chrono::milliseconds(500));
  auto window = platform_->CreateTopLevelWindow("Warm", 400, 300);
  auto view = platform_->CreateBrowserView(*window, config);
  int domLoaded = 0;
  std::vector<std::string> uris;
  view->SetEvents({.onDomContentLoaded = [&] {
    ++domLoaded;
    uris.push_back(view->Uri());
  }});
  const std::string page = "data:text/html,<html><body><p>first real page</p></body></html>";
  view->SetUri(page);
  window->Show();
  view->SetVisible(true);
  ASSERT_TRUE(view->Activate());
  ASSERT_TRUE(RunUntil([&] { return domLoaded > 0; }, std::chrono::seconds(30)));
  Wait(std::chrono::milliseconds(300));
  // One document reported, the real one, and nothing to go back to.
  EXPECT_EQ(domLoaded, 1);
  EXPECT_EQ(uris, std::vector<std::string>{page});
  GtkWidget* widget = static_cast<GtkBrowserView&>(*view).Widget();
  ASSERT_NE(widget, nullptr);
  EXPECT_FALSE(webkit_web_view_can_go_back(WEBKIT_WEB_VIEW(widget)));
  EXPECT_EQ(webkit_back_forward_list_get_length(webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(widget))), 1u);
  view.reset();
  window.reset();
}

TEST_F(GtkBrowserViewTest, PrivateViewsShareOneSessionAndUntitledPagesAreTitledByTheirAddress) {
  ASSERT_NE(platform_, nullptr);
  platform::BrowserConfig config;
  config.privateMode = true;
  auto window = platform_->CreateTopLevelWindow("Private", 400, 300);
  auto first = platform_->CreateBrowserView(*window, config);
  auto second = platform_->CreateBrowserView(*window, config);
  int titles = 0;
  first->SetEvents({.onTitleChanged = [&] { ++titles; }});
  const std::string page = "data:text/html,<html><body><p>no title here</p></body></html>";
  first->SetUri(page);
  window->Show();
  first->SetVisible(true);
  ASSERT_TRUE(first->Activate());
  ASSERT_TRUE(second->Activate());
  auto* a = WEBKIT_WEB_VIEW(static_cast<GtkBrowserView&>(*first).Widget());
  auto* b = WEBKIT_WEB_VIEW(static_cast<GtkBrowserView&>(*second).Widget());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // One throw-away session for both (a login in one is known in the other).
  EXPECT_EQ(webkit_web_view_get_context(a), webkit_web_view_get_context(b));
  EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(a))));
  // The engine gives the page no title; the view reports its address as the title.
  ASSERT_TRUE(RunUntil([&] { return first->DocumentTitle() == page; }, std::chrono::seconds(30)))
      << "title '" << first->DocumentTitle() << "'";
  EXPECT_GE(titles, 1);
  second.reset();
  first.reset();
  window.reset();
}

TEST_F(GtkBrowserViewTest, TouchpadPinchZoomsThePageOnlyWhenEnabled) {
  ASSERT_NE(platform_, nullptr);
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "pinch zoom on" : "pinch zoom off");
    auto window = platform_->CreateTopLevelWindow("Pinch", 800, 600);
    platform::BrowserConfig config;
    config.privateMode = true;
    auto view = platform_->CreateBrowserView(*window, config);
    bool loaded = false;
    view->SetEvents({.onDomContentLoaded = [&] { loaded = true; }});
    view->SetPinchZoomEnabled(enabled);
    view->SetUri(
        "data:text/html,<html><body style='margin:0;height:3000px;background:%23ffffff'>"
        "<div style='width:60px;height:60px;background:%23ff0000'></div></body></html>");
    window->Show();
    view->SetVisible(true);
    ASSERT_TRUE(view->Activate());
    ASSERT_TRUE(RunUntil([&] { return loaded; }, std::chrono::seconds(30)));
    GtkWidget* widget = static_cast<GtkBrowserView&>(*view).Widget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(widget); }, std::chrono::seconds(10)));
    // The red square at the page's top-left corner fills the view's corner until the page is
    // zoomed around the view's centre.
    ASSERT_TRUE(RunUntil([&] { return PixelAt(widget, 5, 5) == kRed; }, std::chrono::seconds(10)));

    // The zoomed page reaches the screen asynchronously: wait for it, or as long when it must
    // not come. (The engine scales in its compositor, so the page's visualViewport.scale stays
    // 1 either way and cannot tell.) On a busy machine the engine may not take the first
    // gesture yet, so the pinch is given up to three times.
    bool zoomed = false;
    for (int attempt = 0; attempt < 3 && !zoomed; ++attempt) {
      InjectTouchpadPinch(widget, 2.0);
      zoomed = RunUntil([&] { return PixelAt(widget, 5, 5) == kWhite; }, std::chrono::seconds(5));
    }
    EXPECT_EQ(zoomed, enabled) << "corner pixel " << PixelAt(widget, 5, 5);
    view.reset();
    window.reset();
  }
}

TEST_F(GtkBrowserViewTest, WithPinchZoomOffOnlyTheFirstTouchPointReachesTheEngine) {
  ASSERT_NE(platform_, nullptr);
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "pinch zoom on" : "pinch zoom off");
    auto window = platform_->CreateTopLevelWindow("Touch", 400, 300);
    platform::BrowserConfig config;
    config.privateMode = true;
    auto view = platform_->CreateBrowserView(*window, config);
    view->SetPinchZoomEnabled(enabled);
    window->Show();
    view->SetVisible(true);
    ASSERT_TRUE(view->Activate());
    GtkWidget* widget = static_cast<GtkBrowserView&>(*view).Widget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(widget); }, std::chrono::seconds(10)));
    // Connected after the view's own filter: sees what the filter lets through to the engine.
    std::vector<std::string> passed;
    const gulong probe =
        g_signal_connect(widget, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                           if (event->type >= GDK_TOUCH_BEGIN && event->type <= GDK_TOUCH_CANCEL) {
                             static_cast<std::vector<std::string>*>(data)->push_back(
                                 std::to_string(event->type - GDK_TOUCH_BEGIN) + ":" +
                                 std::to_string(reinterpret_cast<uintptr_t>(event->touch.sequence)));
                           }
                           return FALSE;
                         }),
                         &passed);
    // Two fingers down, the second moves and lifts, then the first lifts (0 begin, 1 update,
    // 2 end; ":n" the finger).
    InjectTouch(widget, GDK_TOUCH_BEGIN, 1);
    InjectTouch(widget, GDK_TOUCH_BEGIN, 2);
    InjectTouch(widget, GDK_TOUCH_UPDATE, 2);
    InjectTouch(widget, GDK_TOUCH_END, 2);
    InjectTouch(widget, GDK_TOUCH_END, 1);
    g_signal_handler_disconnect(widget, probe);
    const std::vector<std::string> expected =
        enabled ? std::vector<std::string>{"0:1", "0:2", "1:2", "2:2", "2:1"} : std::vector<std::string>{"0:1", "2:1"};
    EXPECT_EQ(passed, expected);
    view.reset();
    window.reset();
  }
}

}  // namespace
}  // namespace vela::gtk
