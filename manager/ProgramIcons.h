// The pictures that the program module carries: the icons of the link images by their resource
// names ("Z0100EMAILICON", "Z0101WWWICON", "Z0102URLICON", 32 x 32) and the product logo of the
// about box (68 x 233), and the three images of the tray icon (32 x 32). They are drawn, so the
// program needs no picture files.
//
// Main thread only (pixmaps belong to the user interface).
#pragma once

#include <QPixmap>

namespace manager {

// A null pixmap for an unknown name.
QPixmap ProgramIcon(const char* name);
QPixmap ProductLogo();
// The tray icon's image by index: 0 the service gives no sign of life (a red disc with a cross),
// 1 it reported errors lately (an amber disc with "!"), 2 it is alive (a green disc with a tick).
// A null pixmap for any other index.
QPixmap TrayIconImage(int index);

}  // namespace manager
