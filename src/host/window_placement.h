// Where the window opens: its configured size where the screen has room for it, else as much of
// the screen's available area as it can take, never below its minimum size, and always on screen.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace pliantora::host {

/// The window's content geometry at start, its frame centred in the screen's available `area`.
/// `frame` is the decorations around the content (zero while they are not known yet). A window
/// that cannot fit even at its minimum size starts at the area's top left, where its title bar can
/// still be reached.
QRect initial_window_geometry(QSize wanted, QSize minimum, QRect area, QMargins frame);

}  // namespace pliantora::host
