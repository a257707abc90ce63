// The panel: the one window, its start-up and keys. The window only moves values onto the screen:
// the 100 ms status cycle is StatusCycle, shared with the Windows front end, which runs the device
// commands on threads of its own and hands the window snapshots, so the window never waits for I/O.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/instance_lock.h"
#include "status/status_cycle.h"
#include "status/status_panel.h"
#include "status/tick_clock.h"

class QGroupBox;
class QLineEdit;

namespace quorvane {

class formMain : public QWidget, private StatusPanel {
  Q_OBJECT

 public:
  struct Options {
    // The status cycle's clock; the default is the system's monotonic clock.
    std::shared_ptr<TickClock> clock;
    // Name of the per-user single-instance lock.
    std::string instanceName = "quorvane";
  };

  explicit formMain(Options options);
  formMain() : formMain(Options{}) {}
  ~formMain() override;

  // Start-up: false when another instance runs, and the program must end without a window.
  // Otherwise the status cycle runs from now on.
  bool Form_Load();
  // Escape (27) ends the program; every other key is ignored.
  void Form_KeyPress(int KeyAscii);

  const StatusCycle& statusCycle() const { return statusCycle_; }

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
  // The user asked to end the program (Escape or the close box).
  void programEndRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

  void setWidthText(const std::string& text) override;
  void setWidthCodeText(const std::string& text) override;
  void setPowerOffVisible(bool visible) override;
  void setWarmingUpVisible(bool visible) override;
  std::string warmingUpCaption() const override;
  void setWarmingUpCaption(const std::string& text) override;
  void setSerialNumberText(const std::string& text, SerialTextColor color) override;
  void setSerialLabelTag(const std::string& text) override;
  std::string decimalSeparator() const override;

 private:
  void endProgram();
  void createControls();
  void setOuterHeightTwips(int twips);
  void showSnapshot();

  Options options_;
  StatusCycle statusCycle_;
  platform::InstanceLock instanceLock_;
  std::string serialLabelTag_;
  std::string decimalSeparator_;
  SerialTextColor serialColor_ = SerialTextColor::ButtonText;
  bool ending_ = false;
};

}  // namespace quorvane
