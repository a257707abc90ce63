// The cached group box draws exactly what a plain one draws, before and after each thing the
// drawing depends on changes, and draws the frame once while only a label inside it changes.
#include <QGroupBox>
#include <QLabel>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "ui/qt/cached_group_box.h"

using quorvane::CachedGroupBox;

namespace {

// Counts the group-box frames the style draws.
class CountingStyle final : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style. Naming the base style keeps the desktop's own
  // choice out of the count.
  CountingStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  int groupBoxes = 0;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    // The overridden function is const, so the count goes through a cast; the tests create the
    // style as a non-const object, which makes the write valid.
    if (control == CC_GroupBox) ++const_cast<CountingStyle*>(this)->groupBoxes;
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }
};

// A window with a group box and a transparent label inside it, as the panel has.
struct Panel {
  // The window owns the box and, through it, the label. Both pointers below are plain views that
  // end with the window.
  QWidget window;
  QGroupBox* box = nullptr;
  QLabel* label = nullptr;

  explicit Panel(bool cached) {
    window.resize(212, 103);
    box = cached ? new CachedGroupBox("Width Setting", &window) : new QGroupBox("Width Setting", &window);
    box->setGeometry(7, 22, 197, 43);
    label = new QLabel("1.230uS", box);
    label->setGeometry(84, 17, 92, 17);
  }
  // grab renders the window with its children into a pixmap without the window being shown, so
  // each call is one full drawing of the panel.
  QImage image() { return window.grab().toImage(); }
};

// Empty when the images are the same; else where they first differ, and how many pixels do.
QString difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return "sizes differ";
  // Both sides go to one format first, so that equal colours give equal pixel values whatever
  // format the grab returned.
  const QImage left = a.convertToFormat(QImage::Format_ARGB32);
  const QImage right = b.convertToFormat(QImage::Format_ARGB32);
  QString first;
  int count = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width(); ++x) {
      if (left.pixel(x, y) == right.pixel(x, y)) continue;
      // The old count is tested, so only the first difference in row order is described, for
      // example "(3,5) ffc0c0c0 against ffffffff"; later ones are just counted.
      if (count++ == 0) {
        first = QString("(%1,%2) %3 against %4").arg(x).arg(y)
                    .arg(left.pixel(x, y), 8, 16).arg(right.pixel(x, y), 8, 16);
      }
    }
  }
  return count == 0 ? QString() : QString("%1 pixels differ, first at %2").arg(count).arg(first);
}

}  // namespace

class CachedGroupBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void drawsWhatAPlainGroupBoxDrawsThroughEveryChange() {
    // Declared before the panels, and so destroyed after them: no box is left pointing at a
    // deleted style.
    std::vector<std::unique_ptr<QStyle>> styles;  // a widget does not own the style it is given
    Panel plain(false), cached(true);
    cached.image().save("/tmp/gbx/cached.ppm"); plain.image().save("/tmp/gbx/plain.ppm");
    QCOMPARE(difference(cached.image(), plain.image()), QString());

    struct Change {
      const char* what;
      std::function<void(Panel&)> apply;
    };
    // The changes add up: each is applied on top of those before it, so "enabled" undoes
    // "disabled" while the title, alignment and font stay changed for the later comparisons.
    const Change changes[] = {
        {"label text", [](Panel& p) { p.label->setText("2.047uS"); }},
        {"title", [](Panel& p) { p.box->setTitle("Width"); }},
        {"title alignment", [](Panel& p) { p.box->setAlignment(Qt::AlignRight); }},
        {"font", [](Panel& p) { p.box->setFont(QFont("DejaVu Sans Mono", 11)); }},
        {"disabled", [](Panel& p) { p.box->setEnabled(false); }},
        {"enabled", [](Panel& p) { p.box->setEnabled(true); }},
        {"window palette",
         [](Panel& p) {
           QPalette palette = p.window.palette();
           palette.setColor(QPalette::Window, QColor(200, 220, 240));
           palette.setColor(QPalette::WindowText, Qt::darkBlue);
           p.window.setPalette(palette);
         }},
        {"size", [](Panel& p) { p.box->setGeometry(5, 20, 180, 50); }},
        {"style",
         [&styles](Panel& p) {
           // Runs once for each panel, so the plain and the cached box each get a style object of
           // their own, both kept in the list.
           styles.emplace_back(QStyleFactory::create("Windows"));
           p.box->setStyle(styles.back().get());
         }},
    };
    for (const Change& change : changes) {
      change.apply(plain);
      change.apply(cached);
      QCOMPARE(difference(cached.image(), plain.image()), QString());
      if (QTest::currentTestFailed()) qWarning("after the change of the %s", change.what);
    }
  }

  void drawsTheFrameOnceWhileOnlyTheLabelChanges() {
    // Declared before the panel so that it outlives the box that uses it.
    CountingStyle style;
    Panel cached(true);
    const qreal ratio = cached.box->devicePixelRatioF();
    // A ratio of 2.0 equals its floor and goes on; 1.25 does not, and there the frame count would
    // say nothing about the cache.
    if (ratio != std::floor(ratio)) QSKIP("at a fractional scale the box draws in place");
    cached.box->setStyle(&style);
    cached.image();
    const int first = style.groupBoxes;
    QCOMPARE(first, 1);
    // None of these texts equals the one before it, so the label has something new to draw each
    // time. Four more drawings of the whole window must still leave the count at 1.
    for (const char* text : {"0.000uS", "0.001uS", "2.047uS", "1.230uS"}) {
      cached.label->setText(text);
      cached.image();
    }
    QCOMPARE(style.groupBoxes, first);
    // The title is part of the frame, so this must cost exactly one new drawing and bring the
    // count to 2. A cache that never refreshed would pass the loop above but fail here.
    cached.box->setTitle("Width");
    cached.image();
    QCOMPARE(style.groupBoxes, first + 1);
  }
};

QTEST_MAIN(CachedGroupBoxTest)
#include "cached_group_box_test.moc"
