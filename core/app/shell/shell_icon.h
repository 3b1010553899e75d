#pragma once

namespace qb::shell {

// Gives every window the program's icon at each size it is drawn in, from
// copies built into the program, so that a window manager and a task switcher
// show it whether or not the program's icon is installed in the icon theme.
void set_default_window_icon();

}  // namespace qb::shell
