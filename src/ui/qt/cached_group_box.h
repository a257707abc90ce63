// A group box that draws its frame and title once and copies them afterwards. A label inside a
// group box is transparent, so every change of its text repaints the group box behind it; the
// style draws the frame and lays out the title anew each time, which costs more than all the rest
// of a tick. The copy holds the window's background under the frame too, so it is the very pixels
// the style would draw there; it is drawn again whenever anything it depends on changes. At a
// fractional scale it draws in place, as a plain group box does.
#pragma once

#include <QFont>
#include <QGroupBox>
#include <QImage>
#include <QStyleOptionGroupBox>

namespace quorvane {

class CachedGroupBox final : public QGroupBox {
  Q_OBJECT

 public:
  CachedGroupBox(const QString& title, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the drawn frame depends on; a difference in any of them draws it again.
  struct Look {
    QRect rect;
    QStyle::State state;
    QString title;
    Qt::Alignment titleAlignment;
    qint64 palette = 0;
    QFont font;
    qreal pixelRatio = 0;
    QImage::Format format = QImage::Format_Invalid;
    const QStyle* style = nullptr;
    bool operator==(const Look&) const = default;
  };

  QImage drawn_;
  Look drawnLook_;
};

}  // namespace quorvane
