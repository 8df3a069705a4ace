/*
 * Turns a GDK key event into the platform's key event. VirtualKeyOf maps the keyval, by range for
 * letters, digits and function keys and by table for the rest; KeyEventOf adds the modifier flags
 * and picks one of four kinds from press or release and system or plain. Neither function keeps
 * state.
 */
#include "platform/gtk/GtkKeyMapping.h"

#include <gdk/gdkkeysyms.h>

namespace vela::gtk {

int VirtualKeyOf(guint keyval) {
  // Folding to upper case lets one range serve both cases: 'a' and 'A' both give 65.
  const guint key = gdk_keyval_to_upper(keyval);
  if (key >= GDK_KEY_A && key <= GDK_KEY_Z) return static_cast<int>('A' + (key - GDK_KEY_A));
  if (key >= GDK_KEY_0 && key <= GDK_KEY_9) return static_cast<int>('0' + (key - GDK_KEY_0));
  // The codes run on without gaps, so F1 gives 112 and F10 gives 112 + 9 = 121, the value
  // KeyEventOf tests for.
  if (key >= GDK_KEY_F1 && key <= GDK_KEY_F24) return 112 + static_cast<int>(key - GDK_KEY_F1);
  // Keypad digits get 96 to 105, apart from the main row's 48 to 57.
  if (key >= GDK_KEY_KP_0 && key <= GDK_KEY_KP_9) return 96 + static_cast<int>(key - GDK_KEY_KP_0);
  switch (key) {
    case GDK_KEY_BackSpace:
      return 8;
    case GDK_KEY_Tab:
    // With Shift held, Tab usually arrives as this keyval, so both must give 9.
    case GDK_KEY_ISO_Left_Tab:
      return 9;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return 13;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return 16;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return 17;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
      return 18;
    case GDK_KEY_Pause:
      return 19;
    case GDK_KEY_Caps_Lock:
      return 20;
    case GDK_KEY_Escape:
      return 27;
    case GDK_KEY_space:
      return 32;
    case GDK_KEY_Page_Up:
      return 33;
    case GDK_KEY_Page_Down:
      return 34;
    case GDK_KEY_End:
      return 35;
    case GDK_KEY_Home:
      return 36;
    case GDK_KEY_Left:
      return 37;
    case GDK_KEY_Up:
      return 38;
    case GDK_KEY_Right:
      return 39;
    case GDK_KEY_Down:
      return 40;
    case GDK_KEY_Insert:
      return 45;
    case GDK_KEY_Delete:
      return 46;
    case GDK_KEY_Super_L:
      return 91;
    case GDK_KEY_Super_R:
      return 92;
    case GDK_KEY_Menu:
      return 93;
    case GDK_KEY_KP_Multiply:
      return 106;
    case GDK_KEY_KP_Add:
      return 107;
    case GDK_KEY_KP_Subtract:
      return 109;
    case GDK_KEY_KP_Decimal:
      return 110;
    case GDK_KEY_KP_Divide:
      return 111;
    case GDK_KEY_Num_Lock:
      return 144;
    case GDK_KEY_Scroll_Lock:
      return 145;
    default:
      return 0;
  }
}

platform::KeyEvent KeyEventOf(const GdkEventKey& event) {
  platform::KeyEvent key;
  key.virtualKey = VirtualKeyOf(event.keyval);
  // The state holds the modifiers as they were just before the event: pressing Ctrl itself reports
  // ctrl false, and releasing it reports true.
  key.ctrl = (event.state & GDK_CONTROL_MASK) != 0;
  key.shift = (event.state & GDK_SHIFT_MASK) != 0;
  key.alt = (event.state & GDK_MOD1_MASK) != 0;
  const bool system = key.alt || key.virtualKey == 121;  // F10
  const bool down = event.type == GDK_KEY_PRESS;
  key.kind = down ? (system ? platform::KeyEventKind::kSystemKeyDown : platform::KeyEventKind::kKeyDown)
                  : (system ? platform::KeyEventKind::kSystemKeyUp : platform::KeyEventKind::kKeyUp);
  return key;
}

}  // namespace vela::gtk
