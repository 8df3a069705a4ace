/* A stand-in for a launcher on a Wayland desktop: it maps a small window, and once that
 * window has the keyboard focus it asks the compositor for an activation token the way a
 * dock or an application menu does (xdg_activation_v1 with the serial of the focus and its
 * own surface), prints the token on one line and keeps running, so the token stays valid
 * while the test hands it to the program it starts. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum { kWidth = 240, kHeight = 120 };

/* Handed to the listeners as their data pointer, so it has to outlive the dispatch loop; it sits
   in main's frame. A null pointer means the object has not been announced or created yet, which
   the callbacks and main test for. */
struct state {
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct xdg_wm_base* wm_base;
  struct xdg_activation_v1* activation;
  struct wl_seat* seat;
  struct wl_keyboard* keyboard;
  struct wl_surface* surface;
  struct wl_buffer* buffer;
  int configured;
  /* Set at the first focus, so that losing and regaining focus does not print a second token. */
  int asked;
};

static void fail(const char* what) {
  fprintf(stderr, "launcher_token: %s\n", what);
  exit(1);
}

/* Runs when the compositor answers the commit made in keyboard_enter. Only the token goes to
   stdout, while progress and errors go to stderr, so a reader of stdout gets nothing but the token
   line. */
static void token_done(void* data, struct xdg_activation_token_v1* token, const char* text) {
  (void)data;
  (void)token;
  printf("%s\n", text);
  /* A piped stdout is block buffered and the program keeps running, so without the flush the token
     would stay in the buffer and the reader would wait. */
  fflush(stdout);
}
static const struct xdg_activation_token_v1_listener token_listener = {token_done};

static void keyboard_keymap(void* d, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
  (void)d, (void)k, (void)format, (void)size;
  /* The descriptor belongs to the receiver of the event, so it must be closed even though the
     keymap is not used; otherwise each keymap event would leak one. */
  close(fd);
}
static void keyboard_enter(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* surface,
                           struct wl_array* keys) {
  struct state* s = data;
  (void)k, (void)keys;
  /* The serial is only of use together with the surface that got the focus, so an enter event for
     another surface is ignored. */
  if (s->asked || surface != s->surface) return;
  s->asked = 1;
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(s->activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, s);
  /* Serial and surface are part of the request and have to be set before the commit, which ends
     the setup and makes the compositor answer with the done event. */
  xdg_activation_token_v1_set_serial(token, serial, s->seat);
  xdg_activation_token_v1_set_surface(token, s->surface);
  xdg_activation_token_v1_commit(token);
  fprintf(stderr, "launcher_token: focused (serial %u), token asked for\n", serial);
}
static void keyboard_leave(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* surface) {
  (void)d, (void)k, (void)serial, (void)surface;
}
static void keyboard_key(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key, uint32_t st) {
  (void)d, (void)k, (void)serial, (void)time, (void)key, (void)st;
}
static void keyboard_modifiers(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t dep, uint32_t lat,
                               uint32_t lock, uint32_t group) {
  (void)d, (void)k, (void)serial, (void)dep, (void)lat, (void)lock, (void)group;
}
static void keyboard_repeat(void* d, struct wl_keyboard* k, int32_t rate, int32_t delay) {
  (void)d, (void)k, (void)rate, (void)delay;
}
/* libwayland aborts when an event arrives for an empty listener slot, so the events this program
   ignores still need a function here. The keyboard takes its version from the seat, which is bound
   at 5 at most. */
static const struct wl_keyboard_listener keyboard_listener = {keyboard_keymap, keyboard_enter,     keyboard_leave,
                                                              keyboard_key,    keyboard_modifiers, keyboard_repeat};

static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t caps) {
  struct state* s = data;
  /* The compositor repeats this event whenever the capabilities change, so the second test keeps
     an existing keyboard from being fetched and listened to twice. */
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
    s->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s->keyboard, &keyboard_listener, s);
    fprintf(stderr, "launcher_token: the seat has a keyboard\n");
  }
}
static void seat_name(void* d, struct wl_seat* seat, const char* name) { (void)d, (void)seat, (void)name; }
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void wm_ping(void* d, struct xdg_wm_base* wm, uint32_t serial) {
  (void)d;
  /* A client that leaves pings unanswered may be treated as hung by the compositor. */
  xdg_wm_base_pong(wm, serial);
}
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

/* Fills a shared memory file with one colour and wraps it as a wl_buffer. Failing to get the
   memory ends the program, so the caller gets no error to handle. */
static struct wl_buffer* make_buffer(struct state* s) {
  /* Four bytes a pixel: a stride of 240 * 4 = 960 bytes and a size of 960 * 120 = 115200 bytes. */
  const int stride = kWidth * 4, size = stride * kHeight;
  int fd = memfd_create("launcher", MFD_CLOEXEC);
  /* A new memory file is empty; without ftruncate, writing to the mapping would raise SIGBUS. */
  if (fd < 0 || ftruncate(fd, size) != 0) fail("no shared memory");
  uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) fail("no shared memory");
  for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0xff4060a0;
  /* Unmapping drops only this process's view; the pixels stay in the memory file that the pool
     refers to. */
  munmap(pixels, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(s->shm, fd, size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  /* The buffer keeps the pool's memory alive, so the pool can go at once. The descriptor can be
     closed too, because libwayland queues a duplicate of it for sending. */
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

static void surface_configure(void* data, struct xdg_surface* xs, uint32_t serial) {
  struct state* s = data;
  /* The acknowledgement has to come before the commit below, which then counts as the answer to
     this configure. The buffer is made at the first configure and attached again at later ones,
     since the window keeps its size. */
  xdg_surface_ack_configure(xs, serial);
  if (!s->buffer) s->buffer = make_buffer(s);
  wl_surface_attach(s->surface, s->buffer, 0, 0);
  wl_surface_damage(s->surface, 0, 0, kWidth, kHeight);
  wl_surface_commit(s->surface);
  s->configured = 1;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* states) {
  (void)d, (void)t, (void)w, (void)h, (void)states;
}
static void toplevel_close(void* d, struct xdg_toplevel* t) { (void)d, (void)t; }
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  struct state* s = data;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    s->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    s->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    s->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(s->wm_base, &wm_listener, s);
  } else if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    s->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !s->seat) {
    /* Only the first seat is used. The version is the smaller of the offered one and 5: an offer
       of 3 is bound as 3, an offer of 9 as 5, because binding above the offer is a protocol error. */
    s->seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
    wl_seat_add_listener(s->seat, &seat_listener, s);
  }
}
static void global_remove(void* d, struct wl_registry* r, uint32_t name) { (void)d, (void)r, (void)name; }
static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(void) {
  struct state s;
  memset(&s, 0, sizeof s);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) fail("cannot connect to the compositor");
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &s);
  /* Globals arrive as events, so the pointers in s are filled only after this round trip; testing
     them earlier would find them null. */
  wl_display_roundtrip(display);
  if (!s.compositor || !s.shm || !s.wm_base || !s.seat) fail("the compositor lacks a global this needs");
  if (!s.activation) fail("the compositor offers no xdg_activation_v1");
  s.surface = wl_compositor_create_surface(s.compositor);
  struct xdg_surface* xs = xdg_wm_base_get_xdg_surface(s.wm_base, s.surface);
  xdg_surface_add_listener(xs, &surface_listener, &s);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xs);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, &s);
  xdg_toplevel_set_title(toplevel, "Launcher");
  xdg_toplevel_set_app_id(toplevel, "run.vela.test.Launcher");
  /* This commit carries no buffer on purpose. It asks for the first configure, and xdg-shell
     treats attaching a buffer before that as an error; surface_configure does the drawing. */
  wl_surface_commit(s.surface);
  /* Dispatch sends the queued requests and runs the listeners. Closing the window does nothing, so
     the loop ends only when the connection fails or the process is killed. */
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
