#include "ui/qt/panel_icon.h"

#include <QSize>
#include <QString>

namespace quorvane {

QIcon panelIcon() {
  // The PNGs rendered from packaging/icons/quorvane.svg, compiled in as a resource: the window
  // shows the same picture as the desktop menu.
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/quorvane/icons/%1x%1/apps/quorvane.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

}  // namespace quorvane
