// drawn_colours: what a picture of the panel shows in given places, measured as the window tests
// measure it: for each rectangle, the background's colour, the text's, their contrast and how far
// the text's pixels reach.
//   drawn_colours PICTURE.png LEFT,TOP,WIDTH,HEIGHT...
// Prints one line a rectangle: "drawn=#TEXT/#BACKGROUND contrast=N.NN ink=RIGHT"; exit 1 when the
// picture cannot be read, 2 on a bad argument.
#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "drawn_text.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: drawn_colours PICTURE.png LEFT,TOP,WIDTH,HEIGHT...\n");
    return 2;
  }
  const QImage picture = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  if (picture.isNull()) {
    std::fprintf(stderr, "drawn_colours: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    int left = 0, top = 0, width = 0, height = 0;
    if (std::sscanf(argv[i], "%d,%d,%d,%d", &left, &top, &width, &height) != 4 || left < 0 || top < 0 ||
        width <= 0 || height <= 0) {
      std::fprintf(stderr, "drawn_colours: not a rectangle: %s\n", argv[i]);
      return 2;
    }
    // Clipped to the picture: a window drawn smaller than expected is measured where it is.
    width = std::min(width, picture.width() - left);
    height = std::min(height, picture.height() - top);
    if (width <= 0 || height <= 0) {
      std::printf("drawn=none\n");
      continue;
    }
    const test_support::DrawnText drawn = test_support::measureDrawnText(
        [&picture](int x, int y) {
          const QRgb p = picture.pixel(x, y);
          return quorvane::look::Rgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                                     static_cast<std::uint8_t>(qBlue(p))};
        },
        {left, top, width, height});
    std::printf("drawn=%s/%s contrast=%.2f ink=%d\n",
                qPrintable(QColor(drawn.text.red, drawn.text.green, drawn.text.blue).name()),
                qPrintable(QColor(drawn.background.red, drawn.background.green, drawn.background.blue).name()),
                drawn.contrast, drawn.inkRight);
  }
  return 0;
}
