// The menu model rendered as a native menu: actions as command items with their ids,
// separators, submenus as pop-ups. Stock items belong to browser context menus and are left
// out here.
#pragma once

#include <windows.h>

#include "platform/Menu.h"

namespace vela::platform::win32 {

void AppendMenuItems(HMENU native, const Menu& menu);

}  // namespace vela::platform::win32
