#include "status_window/panel_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvane {

namespace {

QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  // Screen bezel and face.
  painter.setPen(QPen(QColor(70, 74, 82), 3));
  painter.setBrush(QColor(22, 32, 40));
  painter.drawRoundedRect(QRectF(4, 8, 56, 48), 7, 7);
  // A single rectangular pulse, as the instrument measures it.
  QPainterPath pulse;
  pulse.moveTo(10, 44);
  pulse.lineTo(24, 44);
  pulse.lineTo(24, 20);
  pulse.lineTo(40, 20);
  pulse.lineTo(40, 44);
  pulse.lineTo(54, 44);
  painter.setPen(QPen(QColor(90, 230, 120), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(pulse);
  // The width marker between the pulse edges.
  painter.setPen(QPen(QColor(255, 80, 60), 2.5));
  painter.drawLine(QPointF(26, 32), QPointF(38, 32));
  return pixmap;
}

}  // namespace

QIcon panelIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    icon.addPixmap(drawIcon(size));
  }
  return icon;
}

}  // namespace quorvane
