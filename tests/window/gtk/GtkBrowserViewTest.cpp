// The WebKitGTK browser view in this process, on a real display (run by
// tests/e2e/gtk_backend.sh under Xvfb and openbox): events injected into the engine's widget
// and what the screen then shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// A key event as the toolkit delivers it to the window holding `widget` (which has the focus).
void InjectKey(GtkWidget* widget, GdkEventType type, guint keyval, guint32 time) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = FALSE;
  event->key.time = time;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The first widget named `name` inside `widget`, or null.
GtkWidget* FindNamed(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = FindNamed(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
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

TEST_F(GtkBrowserViewTest, OneKeyPressIsReportedOnceWhetherOrNotThePageUsesIt) {
  ASSERT_NE(platform_, nullptr);
  const struct {
    const char* name;
    const char* script;  // the page's key handler
  } rows[] = {
      {"page ignores keys", ""},
      {"page uses keys", "document.addEventListener('keydown', e => e.preventDefault());"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto window = platform_->CreateTopLevelWindow("Keys", 400, 300);
    platform::BrowserConfig config;
    config.privateMode = true;
    auto view = platform_->CreateBrowserView(*window, config);
    bool loaded = false;
    std::vector<std::string> seen;
    view->SetEvents({.onDomContentLoaded = [&] { loaded = true; },
                     .onAcceleratorKey =
                         [&](platform::KeyEvent& key) {
                           if (key.virtualKey != 27) return;
                           const bool down = key.kind == platform::KeyEventKind::kKeyDown ||
                                             key.kind == platform::KeyEventKind::kSystemKeyDown;
                           seen.push_back(down ? "down" : "up");
                         }});
    view->SetUri(std::string("data:text/html,<html><body><p>keys</p><script>") + row.script +
                 "</script></body></html>");
    window->Show();
    view->SetVisible(true);
    ASSERT_TRUE(view->Activate());
    ASSERT_TRUE(RunUntil([&] { return loaded; }, std::chrono::seconds(30)));
    GtkWidget* widget = static_cast<GtkBrowserView&>(*view).Widget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(widget); }, std::chrono::seconds(10)));
    gtk_widget_grab_focus(widget);
    Wait(std::chrono::milliseconds(200));

    // Physical presses of Esc: the engine answers each asynchronously, and hands a press the
    // page did not use back to the toolkit.
    const guint32 start = static_cast<guint32>(g_get_monotonic_time() / 1000);
    for (guint32 press = 0; press < 2; press++) {
      InjectKey(widget, GDK_KEY_PRESS, GDK_KEY_Escape, start + press * 100);
      InjectKey(widget, GDK_KEY_RELEASE, GDK_KEY_Escape, start + press * 100 + 30);
      Wait(std::chrono::milliseconds(500));
    }
    // A third press with another key pressed before the page has answered either.
    InjectKey(widget, GDK_KEY_PRESS, GDK_KEY_Escape, start + 300);
    InjectKey(widget, GDK_KEY_PRESS, GDK_KEY_a, start + 305);
    InjectKey(widget, GDK_KEY_RELEASE, GDK_KEY_Escape, start + 310);
    InjectKey(widget, GDK_KEY_RELEASE, GDK_KEY_a, start + 315);
    Wait(std::chrono::milliseconds(500));
    EXPECT_EQ(seen, (std::vector<std::string>{"down", "up", "down", "up", "down", "up"}));
    view.reset();
    window.reset();
  }
}

// A maximised or full-screen main window hidden to the tray is saved with the bounds it
// covered, not with its normal ones.
TEST_F(GtkBrowserViewTest, HiddenMaximisedWindowReportsTheBoundsItCovered) {
  ASSERT_NE(platform_, nullptr);
  for (platform::BorderStyle border : {platform::BorderStyle::kSizeable, platform::BorderStyle::kNone}) {
    SCOPED_TRACE(border == platform::BorderStyle::kNone ? "full screen" : "maximised");
    auto window = platform_->CreateTopLevelWindow("Placement", 300, 200);
    window->SetPosition(20, 30);
    window->SetBorder(border);
    window->SetState(platform::WindowState::kMaximized);
    window->Show();
    auto covers = [&] { return window->ScreenBounds().width > 300 && window->ScreenBounds().height > 200; };
    ASSERT_TRUE(RunUntil(covers, std::chrono::seconds(10)));
    Wait(std::chrono::milliseconds(300));  // the window manager's last configure
    const platform::Rect shown = window->ScreenBounds();

    window->Hide();
    Wait(std::chrono::milliseconds(100));
    const platform::Rect hidden = window->ScreenBounds();
    EXPECT_EQ(hidden.left, shown.left);
    EXPECT_EQ(hidden.top, shown.top);
    EXPECT_EQ(hidden.width, shown.width);
    EXPECT_EQ(hidden.height, shown.height);
    EXPECT_EQ(window->Bounds().width, 300) << "the normal bounds stay for the restore";
    window.reset();
  }
}

// The toolkit's message dialog draws no icon: the box shows its kind's themed icon itself.
TEST_F(GtkBrowserViewTest, MessageBoxesShowTheIconOfTheirKind) {
  ASSERT_NE(platform_, nullptr);
  const struct {
    platform::MessageIcon icon;
    platform::MessageButtons buttons;
    const char* iconName;  // empty: no icon
  } rows[] = {
      {platform::MessageIcon::kQuestion, platform::MessageButtons::kYesNo, "dialog-question"},
      {platform::MessageIcon::kInformation, platform::MessageButtons::kOk, "dialog-information"},
      {platform::MessageIcon::kNone, platform::MessageButtons::kOk, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.iconName);
    struct Seen {
      bool dialog = false;
      std::string iconName;
      bool themeHasIt = false;
    } seen;
    // Looks at the box once it is up, then answers it.
    const guint inspect = g_timeout_add(
        300,
        +[](gpointer data) -> gboolean {
          auto* seen = static_cast<Seen*>(data);
          GList* list = gtk_window_list_toplevels();
          for (GList* l = list; l; l = l->next) {
            if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
            seen->dialog = true;
            if (GtkWidget* image = FindNamed(GTK_WIDGET(l->data), "vela-message-icon")) {
              GIcon* icon = nullptr;
              gtk_image_get_gicon(GTK_IMAGE(image), &icon, nullptr);
              if (icon && G_IS_THEMED_ICON(icon)) {
                seen->iconName = g_themed_icon_get_names(G_THEMED_ICON(icon))[0];
                g_autoptr(GtkIconInfo) info =
                    gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, 48, GtkIconLookupFlags(0));
                seen->themeHasIt = info != nullptr && gtk_widget_get_mapped(image);
              }
            }
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_NO);
          }
          g_list_free(list);
          return G_SOURCE_CONTINUE;
        },
        &seen);
    platform::MessageBoxRequest request;
    request.text = "text";
    request.caption = "提示";
    request.icon = row.icon;
    request.buttons = row.buttons;
    (void)platform_->MessageBoxes().ShowMessage(request);
    g_source_remove(inspect);
    EXPECT_TRUE(seen.dialog);
    EXPECT_EQ(seen.iconName, row.iconName);
    if (*row.iconName) {
      EXPECT_TRUE(seen.themeHasIt) << "the theme draws the icon";
    }
  }
}

// A download the engine starts for a view (as "Save Image As" does) asks the view's handler
// where to write, and writes there; a cancelled one writes nothing, a failed one is told.
TEST_F(GtkBrowserViewTest, DownloadsGoWhereTheHandlerSays) {
  ASSERT_NE(platform_, nullptr);
  g_autofree char* folder = g_dir_make_tmp("vela-download-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string source = std::string(folder) + "/pic.png";
  const std::string bytes = "\x89PNG not really a picture, but bytes to copy";
  ASSERT_TRUE(g_file_set_contents(source.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  g_autofree char* sourceUri = g_filename_to_uri(source.c_str(), nullptr, nullptr);

  const struct {
    const char* name;
    std::string destination;  // empty: the user cancels
    bool written, reported, ok;
  } rows[] = {
      {"saved", std::string(folder) + "/saved.png", true, true, true},
      {"cancelled", "", false, false, false},
      {"folder missing", std::string(folder) + "/missing/saved.png", false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto window = platform_->CreateTopLevelWindow("Download", 400, 300);
    platform::BrowserConfig config;
    config.privateMode = true;
    auto view = platform_->CreateBrowserView(*window, config);
    bool loaded = false;
    std::vector<std::string> asked;
    std::vector<platform::DownloadResult> ended;
    view->SetEvents({.onDomContentLoaded = [&] { loaded = true; },
                     .onDownload =
                         [&](platform::DownloadRequest& request) {
                           asked.push_back(request.suggestedName);
                           request.destination = row.destination;
                         },
                     .onDownloadFinished = [&](const platform::DownloadResult& result) { ended.push_back(result); }});
    view->SetUri("data:text/html,<html><body><p>downloads</p></body></html>");
    window->Show();
    view->SetVisible(true);
    ASSERT_TRUE(view->Activate());
    ASSERT_TRUE(RunUntil([&] { return loaded; }, std::chrono::seconds(30)));
    GtkWidget* widget = static_cast<GtkBrowserView&>(*view).Widget();
    g_autoptr(WebKitDownload) download = webkit_web_view_download_uri(WEBKIT_WEB_VIEW(widget), sourceUri);
    bool done = false;
    g_signal_connect(download, "finished",
                     G_CALLBACK(+[](WebKitDownload*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &done);
    ASSERT_TRUE(RunUntil([&] { return done; }, std::chrono::seconds(30)));
    Wait(std::chrono::milliseconds(100));
    g_signal_handlers_disconnect_by_data(download, &done);

    EXPECT_EQ(asked, std::vector<std::string>{"pic.png"});
    ASSERT_EQ(ended.size(), row.reported ? 1u : 0u);
    if (row.reported) {
      EXPECT_EQ(ended[0].ok, row.ok) << ended[0].error;
      EXPECT_EQ(ended[0].destination, row.destination);
      if (!row.ok) {
        EXPECT_FALSE(ended[0].error.empty());
      }
    }
    g_autofree char* copied = nullptr;
    gsize length = 0;
    const bool exists =
        !row.destination.empty() && g_file_get_contents(row.destination.c_str(), &copied, &length, nullptr);
    EXPECT_EQ(exists, row.written);
    if (exists) {
      EXPECT_EQ(std::string(copied, length), bytes);
    }
    view.reset();
    window.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace vela::gtk
