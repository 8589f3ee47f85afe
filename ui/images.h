#pragma once
// The program's own pictures, drawn as SVG files in the resources.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace ui {

// A command picture ("back", "next", "stop", "about", "help", "home", "exit")
// at 32 x 32 for the toolbar and 16 x 16 for the menus.
QIcon commandIcon(const QString& name);
// The maker's logo, 245 x 61 pixels.
QPixmap productLogo();
// The program's icon.
QIcon applicationIcon();
// Any of the pictures at the given size.
QPixmap renderImage(const QString& name, const QSize& size);

} // namespace ui
