/*
 * Fills a native menu from the model in item order, recursing into submenus; an action's id
 * becomes the command id by which the system later reports the choice.
 */
#include "platform/win32/Win32Menu.h"

#include "os/win32/Wide.h"

namespace vela::platform::win32 {

void AppendMenuItems(HMENU native, const Menu& menu) {
  for (const MenuItem& item : menu.Items()) {
    if (const auto* action = std::get_if<MenuAction>(&item.value)) {
      AppendMenuW(native, MF_STRING | (action->enabled ? 0 : MF_GRAYED), static_cast<UINT_PTR>(action->id),
                  os::win32::Widen(action->label).c_str());
    } else if (std::holds_alternative<MenuSeparator>(item.value)) {
      AppendMenuW(native, MF_SEPARATOR, 0, nullptr);
    } else if (const auto* submenu = std::get_if<Submenu>(&item.value)) {
      HMENU popup = CreatePopupMenu();  // owned by `native` once appended
      // Wrapped in a Menu so that the same function fills every deeper level.
      AppendMenuItems(popup, Menu(submenu->items));
      AppendMenuW(native, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), os::win32::Widen(submenu->label).c_str());
    }
  }
}

}  // namespace vela::platform::win32
