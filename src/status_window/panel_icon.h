// The panel's own icon: a pulse on an instrument display.
#pragma once

#include <QIcon>

namespace quorvane {

QIcon panelIcon();

}  // namespace quorvane
