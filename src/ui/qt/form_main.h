// The panel as a Qt 6 Widgets window: the one window, its controls and keys. It moves the values
// the panel's core (PanelCore: the lock, the status cycle, the ending order) gives it onto its
// controls, and decides nothing the user sees; the core's cycle runs the device commands on
// threads of its own, so the window never waits for I/O.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "status/panel_colors.h"
#include "status/panel_core.h"
#include "status/status_panel.h"
#include "status/tick_clock.h"
#include "status/window_layout.h"

class QGroupBox;
class QLineEdit;

namespace quorvane {

class formMain : public QWidget, private StatusPanel {
  Q_OBJECT

 public:
  // The core's: the clock, the lock's name, where the panel's words go.
  using Options = PanelCore::Options;

  explicit formMain(Options options);
  formMain() : formMain(Options{}) {}
  ~formMain() override;

  // Start-up: false when another instance runs, and the program must end without a window.
  // Otherwise the status cycle runs from now on.
  bool Form_Load();
  // Escape (27) ends the program; every other key is ignored.
  void Form_KeyPress(int KeyAscii);

  const StatusCycle& statusCycle() const { return core_.statusCycle(); }

  // The controls, for the tests and for the accessibility layer.
  QGroupBox* frmCh = nullptr;
  QLineEdit* txtWidth = nullptr;
  QLabel* lblWidth = nullptr;
  QLabel* lblPower = nullptr;
  QLabel* lblWarmingUp = nullptr;
  QLabel* lblSerNum = nullptr;

  // The serial label's hidden tag (the device link's diagnostic text).
  QString serialLabelTag() const { return QString::fromStdString(serialLabelTag_); }

 signals:
  // The panel has ended (Escape, the close box): the event loop is to end.
  void programEndRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // StatusPanel
  void setWidthText(const std::string& text) override;
  void setWidthCodeText(const std::string& text) override;
  void setPowerOffVisible(bool visible) override;
  void setWarmingUpVisible(bool visible) override;
  void setWarmingUpCaption(const std::string& text) override;
  void setSerialNumberText(const std::string& text, SerialTextColor color) override;
  void setSerialLabelTag(const std::string& text) override;

  void createControls();
  void setUpWindow();
  void createWidthSetting();
  void createStatusLabels();
  void createSerialLabel();
  void applyColors();
  void applySerialColors();
  void applyColorsSoon();
  void describeForScreenReaders();
  void previewKeys();
  void applyPlaces(const layout::MovedPlaces& places);
  // A snapshot waits (the core's wake, queued to this thread).
  void snapshotWaiting();

  PanelCore core_;
  std::string serialLabelTag_;
  look::PanelColors colors_{};
  look::Rgb windowBackground_{};  // the window's background, which the status labels leave showing
  SerialTextColor serialTextColor_ = SerialTextColor::ButtonText;
  bool colorsDue_ = false;  // applyColors() is queued
};

}  // namespace quorvane
