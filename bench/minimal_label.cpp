// The floor for the panel's cost: a Qt window with one label rewritten by a 100 ms timer.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label("0");
  label.setWindowTitle("Minimal");
  label.resize(212, 103);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { label.setText(QString::number(++ticks)); });
  timer.start(100);
  label.show();
  return QApplication::exec();
}
