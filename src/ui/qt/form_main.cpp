#include "ui/qt/form_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <cstdio>

#include "check/check_text.h"
#include "platform/linux/lock_places.h"
#include "ui/qt/cached_group_box.h"
#include "ui/qt/panel_icon.h"
#include "status/panel_texts.h"
#include "status/window_layout.h"

namespace quorvane {

namespace {

constexpr int kKeyEscape = 27;
const QColor kRed(255, 0, 0);
const QColor kSilver(192, 192, 192);

QRect toPixels(const layout::TwipsRect& r) {
  return {layout::toPixels(r.left), layout::toPixels(r.top), layout::toPixels(r.width),
          layout::toPixels(r.height)};
}

// The system's button-text colour, which the serial label has at start.
QColor buttonTextColor() { return QApplication::palette().color(QPalette::ButtonText); }

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

QFont statusFont() {
  // Arial, or its metric-compatible stand-in where Arial itself is not installed.
  QFont font;
  font.setFamilies({"Arial", "Liberation Sans", "Arimo"});
  font.setPointSize(18);
  font.setBold(true);
  font.setItalic(true);
  return font;
}

QFont serialFont() {
  QFont font;
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  return font;
}

QFont windowFont() {
  QFont font;
  font.setFamilies({"Fixedsys", "DejaVu Sans Mono", "Liberation Mono"});
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSize(9);
  return font;
}

// Keeps a control at the size it was placed with. A control whose size may change asks its
// parent for a new layout on every text it is given (one more event each time the width moves);
// these keep their designed size anyway.
void fixSize(QWidget* control) { control->setFixedSize(control->size()); }

QLabel* makeLabel(QWidget* parent, const layout::TwipsRect& place, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setGeometry(toPixels(place));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

formMain::formMain(Options options)
    : options_(std::move(options)),
      // The wake runs on a thread of the cycle's: it only posts to the window's thread.
      statusCycle_(options_.clock ? options_.clock : systemClock(),
                   [this] { QMetaObject::invokeMethod(this, &formMain::showSnapshot, Qt::QueuedConnection); }),
      decimalSeparator_(QLocale().decimalPoint().toStdString()) {
  createControls();
}

// No wake after this: the cycle's threads may outlive the window, stuck in the kernel.
formMain::~formMain() { statusCycle_.stop(); }

void formMain::createControls() {
  setWindowTitle(texts::kCaption);
  setWindowIcon(panelIcon());
  setFont(windowFont());
  // A fixed single border: a caption with close and minimise boxes, no maximise, no resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(layout::clientWidth(layout::kFormMain.width),
               layout::clientHeight(layout::kFormMain.height));
  setFocusPolicy(Qt::StrongFocus);

  frmCh = new CachedGroupBox(texts::kWidthSetting, this);
  frmCh->setGeometry(toPixels(layout::kFrmCh));
  fixSize(frmCh);

  txtWidth = new QLineEdit(frmCh);
  txtWidth->setGeometry(toPixels(layout::kTxtWidth));
  fixSize(txtWidth);
  txtWidth->setEnabled(false);
  txtWidth->setFocusPolicy(Qt::NoFocus);
  txtWidth->setAlignment(Qt::AlignCenter);
  txtWidth->setMaxLength(5);

  lblWidth = makeLabel(frmCh, layout::kLblWidth, QString());
  fixSize(lblWidth);

  lblPower = makeLabel(this, layout::kLblPower, texts::kPowerIsOff);
  lblPower->setFont(statusFont());
  setTextColor(lblPower, kRed);
  lblPower->adjustSize();  // sizes itself to its text
  lblPower->hide();

  lblWarmingUp = makeLabel(this, layout::kLblWarmingUp, texts::kWarmingUp);
  lblWarmingUp->setFont(statusFont());
  setTextColor(lblWarmingUp, kRed);
  lblWarmingUp->adjustSize();
  lblWarmingUp->hide();

  lblSerNum = makeLabel(this, layout::kLblSerNum, texts::kCheckingForUsb);
  fixSize(lblSerNum);
  lblSerNum->setFont(serialFont());
  lblSerNum->setAutoFillBackground(true);
  QPalette serialPalette = lblSerNum->palette();
  serialPalette.setColor(QPalette::Window, kSilver);
  serialPalette.setColor(QPalette::WindowText, buttonTextColor());
  lblSerNum->setPalette(serialPalette);
  lblSerNum->setToolTip(texts::kSerialToolTip);

  // What a screen reader says. A label's accessible name is its shown text (a set name would hide
  // that text: Qt's labels have no text interface), so what each one is goes in its description.
  frmCh->setAccessibleName(texts::kWidthSetting);
  txtWidth->setAccessibleName("Width setting");
  txtWidth->setAccessibleDescription("Width-setting code of the instrument, 0x0 to 0xF");
  lblWidth->setAccessibleDescription("Pulse width");
  lblPower->setAccessibleDescription("Instrument status");
  lblWarmingUp->setAccessibleDescription("Instrument status");
  lblSerNum->setAccessibleDescription("Serial number");

  // Key preview: no control takes the focus, so every key comes to the window itself, and one a
  // control is sent directly passes on to the window, as no control here handles keys.
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setFocusPolicy(Qt::NoFocus);
  }
}

namespace {

// Said once, at start: the user should know why a second panel may start.
void sayNoLockPlace() {
  std::string places;
  for (const std::string& place : platform::lockDirectories(platform::userPlaces())) {
    places += (places.empty() ? "" : ", ") + check::shownText(place);
  }
  if (places.empty()) places = "no runtime directory, no home directory";
  std::fprintf(stderr,
               "quorvane: nowhere to keep the lock that allows one panel per user (%s); this panel runs, "
               "but would not stop a second one\n",
               places.c_str());
}

}  // namespace

bool formMain::Form_Load() {
  // One instance per user. If the lock cannot be made at all, the panel still runs: showing
  // the instrument matters more than refusing a second copy.
  switch (instanceLock_.acquire(options_.instanceName)) {
    case platform::InstanceLock::Result::HeldElsewhere:
      return false;
    case platform::InstanceLock::Result::Unavailable:
      sayNoLockPlace();
      break;
    case platform::InstanceLock::Result::Acquired:
      break;
  }
  // The warm-up label takes the power label's place.
  lblWarmingUp->move(lblWarmingUp->x(), layout::toPixels(layout::kLblWarmingUpLoadedTop));
  // The shorter window hides the strip where the warm-up label was designed.
  setOuterHeightTwips(layout::kFormMainLoadedHeight);
  // Topmost, leaving position and size as they are: the window system keeps a stays-on-top window
  // above the others (_NET_WM_STATE_ABOVE on X11). The window is not shown yet, so setting the
  // flag re-creates nothing.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  // tmrUpdate: the first tick a period from now, and one every period after it.
  statusCycle_.start();
  return true;
}

void formMain::setOuterHeightTwips(int twips) {
  setFixedSize(width(), layout::clientHeight(twips));
}

// The setters leave a control alone when it already shows the value: on a steady instrument most
// ticks change nothing, and a label that is set repaints and relayouts all the same.

void formMain::setWidthText(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (lblWidth->text() != shown) lblWidth->setText(shown);
}

void formMain::setWidthCodeText(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (txtWidth->text() != shown) txtWidth->setText(shown);
}

void formMain::setPowerOffVisible(bool visible) {
  if (lblPower->isVisibleTo(this) != visible) lblPower->setVisible(visible);
}

void formMain::setWarmingUpVisible(bool visible) {
  if (lblWarmingUp->isVisibleTo(this) != visible) lblWarmingUp->setVisible(visible);
}

std::string formMain::warmingUpCaption() const { return lblWarmingUp->text().toStdString(); }

void formMain::setWarmingUpCaption(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (lblWarmingUp->text() == shown) return;
  lblWarmingUp->setText(shown);
  lblWarmingUp->adjustSize();
}

void formMain::setSerialNumberText(const std::string& text, SerialTextColor color) {
  if (color != serialColor_) {
    setTextColor(lblSerNum, color == SerialTextColor::Red ? kRed : buttonTextColor());
    serialColor_ = color;
  }
  const QString shown = QString::fromStdString(text);
  if (lblSerNum->text() != shown) lblSerNum->setText(shown);
}

void formMain::setSerialLabelTag(const std::string& text) {
  if (serialLabelTag_ != text) serialLabelTag_ = text;
}

std::string formMain::decimalSeparator() const { return decimalSeparator_; }

void formMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) decimalSeparator_ = QLocale().decimalPoint().toStdString();
  QWidget::changeEvent(event);
}

void formMain::showSnapshot() {
  if (!ending_) statusCycle_.showOn(*this);
}

void formMain::Form_KeyPress(int KeyAscii) {
  if (KeyAscii == kKeyEscape) {
    endProgram();
  }
}

void formMain::keyPressEvent(QKeyEvent* event) {
  int keyAscii = 0;
  if (event->key() == Qt::Key_Escape) {
    keyAscii = kKeyEscape;
  } else if (!event->text().isEmpty()) {
    keyAscii = event->text().at(0).unicode();
  }
  Form_KeyPress(keyAscii);
  event->accept();
}

void formMain::closeEvent(QCloseEvent* event) {
  endProgram();
  event->accept();
}

void formMain::endProgram() {
  // At once: no further tick, no close-down work (the device is closed after every command). The
  // lock goes now: a thread stuck in the kernel may keep this process from ending for a while,
  // and a new panel must be able to start meanwhile.
  ending_ = true;
  statusCycle_.stop();
  instanceLock_.release();
  emit programEndRequested();
}

}  // namespace quorvane
