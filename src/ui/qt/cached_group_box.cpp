#include "ui/qt/cached_group_box.h"

#include <cmath>

#include <QPaintEngine>
#include <QPainter>
#include <QStylePainter>

namespace quorvane {

CachedGroupBox::CachedGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void CachedGroupBox::paintEvent(QPaintEvent* event) {
  // At a fractional scale the box's edges fall between device pixels, and a copy would not land
  // where the style draws: draw in place there.
  const qreal ratio = devicePixelRatioF();
  if (ratio != std::floor(ratio)) {
    QGroupBox::paintEvent(event);
    return;
  }
  // The painter a plain group box draws with.
  QStylePainter painter(this);
  // Drawn in the format of the surface it is copied to, so blending rounds as it would there
  // and the copy is a plain one.
  const QPaintDevice* surface = painter.paintEngine()->paintDevice();
  const QImage::Format format = surface->devType() == QInternal::Image
                                    ? static_cast<const QImage*>(surface)->format()
                                    : QImage::Format_ARGB32_Premultiplied;
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const Look look{option.rect,   option.state, option.text,         option.textAlignment,
                  option.palette.cacheKey(), font(), ratio, format, style()};
  if (drawn_.isNull() || !(look == drawnLook_)) {
    QImage image(size() * look.pixelRatio, format);
    image.setDevicePixelRatio(look.pixelRatio);
    image.fill(Qt::transparent);
    // The background as the window paints it here, then the frame and title on top of it, as
    // they land on the screen when drawn in place.
    if (QWidget* under = parentWidget()) {
      under->render(&image, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
    QPainter onImage(&image);
    // The state the style would draw with in place: the hints, font and colours of the painter
    // on the widget.
    onImage.setRenderHints(painter.renderHints());
    onImage.setFont(painter.font());
    onImage.setPen(painter.pen());
    onImage.setBrush(painter.brush());
    onImage.setBackground(painter.background());
    onImage.setLayoutDirection(painter.layoutDirection());
    style()->drawComplexControl(QStyle::CC_GroupBox, &option, &onImage, this);
    onImage.end();
    drawn_ = std::move(image);
    drawnLook_ = look;
  }
  painter.drawImage(0, 0, drawn_);
}

}  // namespace quorvane
