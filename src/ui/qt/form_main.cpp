#include "ui/qt/form_main.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <utility>

#include "status/panel_colors.h"
#include "status/panel_look.h"
#include "status/panel_texts.h"
#include "status/window_layout.h"
#include "ui/qt/cached_group_box.h"
#include "ui/qt/desktop_kept_above.h"
#include "ui/qt/panel_icon.h"

namespace quorvane {

namespace {

QColor toColor(const look::Rgb& rgb) { return {rgb.red, rgb.green, rgb.blue}; }

look::Rgb toRgb(const QColor& color) {
  return {static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
          static_cast<std::uint8_t>(color.blue())};
}

// The theme's colours, as the window's palette has them. Qt reports no high-contrast mode of
// its own: a high-contrast theme comes as a palette like any other.
look::SystemColors systemColors(const QPalette& palette) {
  return {toRgb(palette.color(QPalette::Window)), toRgb(palette.color(QPalette::Button)),
          toRgb(palette.color(QPalette::ButtonText)), toRgb(palette.color(QPalette::Highlight)),
          toRgb(palette.color(QPalette::HighlightedText)), false};
}

// A label's text on its background; one whose background is the window's leaves the window's
// own showing through.
void setColors(QLabel* label, const look::TextColors& colors, const look::Rgb& window) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, toColor(colors.text));
  palette.setColor(QPalette::Window, toColor(colors.background));
  label->setPalette(palette);
  label->setAutoFillBackground(!(colors.background == window));
}

QRect toPixels(const layout::TwipsRect& r) {
  return {layout::toPixels(r.left), layout::toPixels(r.top), layout::toPixels(r.width),
          layout::toPixels(r.height)};
}

QFont toFont(const look::Font& look) {
  QFont font;
  QStringList families;
  for (const char* family : look.families) {
    if (family != nullptr) families << QString::fromLatin1(family);
  }
  font.setFamilies(families);
  font.setStyleHint(look.fixedPitch ? QFont::TypeWriter : QFont::SansSerif);
  font.setPointSizeF(look.hundredthsOfPoints / 100.0);
  font.setBold(look.bold);
  font.setItalic(look.italic);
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
    // The wake runs on a thread of the cycle's: it only posts to the window's thread.
    : core_(std::move(options),
            [this] { QMetaObject::invokeMethod(this, &formMain::snapshotWaiting, Qt::QueuedConnection); }) {
  core_.setDecimalSeparator(QLocale().decimalPoint().toStdString());
  createControls();
}

formMain::~formMain() = default;

void formMain::createControls() {
  setUpWindow();
  createWidthSetting();
  createStatusLabels();
  createSerialLabel();
  applyColors();
  describeForScreenReaders();
  previewKeys();
}

void formMain::setUpWindow() {
  setWindowTitle(texts::kCaption);
  setWindowIcon(panelIcon());
  setFont(toFont(look::kWindowFont));
  // A fixed single border: a caption with close and minimise boxes, no maximise, no resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(layout::clientWidth(layout::kDesignedPlaces.formMain.width),
               layout::clientHeight(layout::kDesignedPlaces.formMain.height));
  setFocusPolicy(Qt::StrongFocus);
}

void formMain::createWidthSetting() {
  frmCh = new CachedGroupBox(texts::kWidthSetting, this);
  frmCh->setGeometry(toPixels(layout::kFrmCh));
  fixSize(frmCh);

  txtWidth = new QLineEdit(frmCh);
  txtWidth->setGeometry(toPixels(layout::kTxtWidth));
  fixSize(txtWidth);
  txtWidth->setEnabled(false);
  txtWidth->setAlignment(Qt::AlignCenter);
  txtWidth->setMaxLength(5);

  lblWidth = makeLabel(frmCh, layout::kLblWidth, QString());
  fixSize(lblWidth);
}

void formMain::createStatusLabels() {
  lblPower = makeLabel(this, layout::kLblPower, texts::kPowerIsOff);
  lblWarmingUp = makeLabel(this, layout::kDesignedPlaces.lblWarmingUp, texts::kWarmingUp);
  for (QLabel* label : {lblPower, lblWarmingUp}) {
    label->setFont(toFont(look::kStatusFont));
    label->adjustSize();  // sizes itself to its text
    label->hide();
  }
}

void formMain::createSerialLabel() {
  lblSerNum = makeLabel(this, layout::kLblSerNum, texts::kCheckingForUsb);
  fixSize(lblSerNum);
  lblSerNum->setFont(toFont(look::kSerialFont));
  lblSerNum->setToolTip(texts::kSerialToolTip);
}

// A set accessible name would hide a label's shown text (Qt's labels have no text interface), so
// the labels get only descriptions.
void formMain::describeForScreenReaders() {
  frmCh->setAccessibleName(texts::kWidthSetting);
  txtWidth->setAccessibleName(texts::accessible::kWidthCodeName);
  txtWidth->setAccessibleDescription(texts::accessible::kWidthCodeDescription);
  lblWidth->setAccessibleDescription(texts::accessible::kWidthDescription);
  lblPower->setAccessibleDescription(texts::accessible::kStatusDescription);
  lblWarmingUp->setAccessibleDescription(texts::accessible::kStatusDescription);
  lblSerNum->setAccessibleDescription(texts::accessible::kSerialNumberDescription);
}

// Key preview: no control takes the focus, so every key comes to the window itself, and one a
// control is sent directly passes on to the window, as no control here handles keys.
void formMain::previewKeys() {
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setFocusPolicy(Qt::NoFocus);
  }
}

bool formMain::Form_Load() {
  if (!core_.claimInstance()) return false;
  applyPlaces(layout::kLoadedPlaces);
  // Topmost, leaving position and size as they are: the window system keeps a stays-on-top window
  // above the others (_NET_WM_STATE_ABOVE on X11). The window is not shown yet, so setting the
  // flag re-creates nothing.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  core_.windowKeptAbove(desktopKeepsWindowsAbove());
  core_.start();
  return true;
}

void formMain::applyPlaces(const layout::MovedPlaces& places) {
  lblWarmingUp->move(layout::toPixels(places.lblWarmingUp.left), layout::toPixels(places.lblWarmingUp.top));
  setFixedSize(width(), layout::clientHeight(places.formMain.height));
}

// The core calls each setter only when its control's value changed.

void formMain::setWidthText(const std::string& text) { lblWidth->setText(QString::fromStdString(text)); }

void formMain::setWidthCodeText(const std::string& text) { txtWidth->setText(QString::fromStdString(text)); }

void formMain::setPowerOffVisible(bool visible) { lblPower->setVisible(visible); }

void formMain::setWarmingUpVisible(bool visible) { lblWarmingUp->setVisible(visible); }

void formMain::setWarmingUpCaption(const std::string& text) {
  lblWarmingUp->setText(QString::fromStdString(text));
  lblWarmingUp->adjustSize();
}

void formMain::setSerialNumberText(const std::string& text, SerialTextColor color) {
  if (color != serialTextColor_) {
    serialTextColor_ = color;
    applySerialColors();
  }
  lblSerNum->setText(QString::fromStdString(text));
}

// From the window's palette, which follows the application's and the style's: called at start
// and whenever either changes, so a theme changed while the panel runs is followed at once.
void formMain::applyColors() {
  if (lblSerNum == nullptr) return;  // a change while the controls are being made: they get them once made
  const look::SystemColors system = systemColors(palette());
  colors_ = look::panelColors(system);
  windowBackground_ = system.window;
  for (QLabel* label : {lblPower, lblWarmingUp}) setColors(label, colors_.status, windowBackground_);
  applySerialColors();
}

void formMain::applySerialColors() {
  setColors(lblSerNum, serialTextColor_ == SerialTextColor::Red ? colors_.serialWarning : colors_.serial, windowBackground_);
}

void formMain::setSerialLabelTag(const std::string& text) { serialLabelTag_ = text; }

void formMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::LocaleChange:
      core_.setDecimalSeparator(QLocale().decimalPoint().toStdString());
      break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      applyColors();
      applyColorsSoon();
      break;
    default:
      break;
  }
}

bool formMain::event(QEvent* event) {
  if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) applyColorsSoon();
  return QWidget::event(event);
}

// A platform theme (qt6ct) hands the new palette to every widget, the labels too, after the window
// has heard of it; the labels get their colours again once all of that is done.
void formMain::applyColorsSoon() {
  if (colorsDue_) return;
  colorsDue_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        colorsDue_ = false;
        applyColors();
      },
      Qt::QueuedConnection);
}

void formMain::snapshotWaiting() { core_.showOn(*this); }

void formMain::Form_KeyPress(int KeyAscii) {
  if (core_.keyPressed(KeyAscii, [this] { hide(); })) emit programEndRequested();
}

void formMain::keyPressEvent(QKeyEvent* event) {
  int keyAscii = 0;
  if (event->key() == Qt::Key_Escape) {
    keyAscii = PanelCore::kKeyEscape;
  } else if (!event->text().isEmpty()) {
    keyAscii = event->text().at(0).unicode();
  }
  Form_KeyPress(keyAscii);
  event->accept();
}

void formMain::closeEvent(QCloseEvent* event) {
  // The close box and the end signals: Escape's way out.
  if (core_.end([this] { hide(); })) emit programEndRequested();
  event->accept();
}

}  // namespace quorvane
