// The panel's own icon: a pulse on an instrument display, the image the package installs.
#pragma once

#include <QIcon>

namespace quorvane {

QIcon panelIcon();

}  // namespace quorvane
