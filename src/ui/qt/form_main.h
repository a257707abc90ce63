// The panel: the one window, its start-up and keys, and the 100 ms status cycle. The window only
// moves values onto the screen: the cycle itself is StatusCycle, shared with the Windows front end,
// and the device commands run on the window's CommandThread, so the window never waits for I/O.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/instance_lock.h"
#include "status/command_thread.h"
#include "status/status_cycle.h"
#include "status/status_panel.h"

class QGroupBox;
class QLineEdit;
class QTimer;

namespace quorvane {

class formMain : public QWidget, private StatusPanel {
  Q_OBJECT

 public:
  struct Options {
    // Seconds from a fixed point; never goes back. The default is the system's monotonic clock.
    std::function<double()> clock;
    // Name of the per-user single-instance lock.
    std::string instanceName = "quorvane";
    // Tests tick by hand; startTicking() starts the cycle later.
    bool startTimer = true;
  };

  explicit formMain(Options options);
  formMain() : formMain(Options{}) {}
  ~formMain() override;

  // Start-up: false when another instance runs, and the program must end without a window.
  bool Form_Load();
  // Escape (27) ends the program; every other key is ignored.
  void Form_KeyPress(int KeyAscii);
  // One of the window's ticks of the status cycle: by hand (tests), or to watch the command
  // thread once it keeps the clock.
  void tmrUpdate_Timer();
  // The status cycle runs on its own from now: Form_Load calls it unless the tests tick by hand.
  void startTicking();

  // The status cycle and its window-level state (the tick counter, WarmUpStart).
  StatusCycle& statusCycle() { return statusCycle_; }
  // The window's device commands, with the command record Packet and the reply Reply. They run
  // on the command thread: look at them only while no tick's commands are out.
  DeviceCommands& deviceCommands();

  // The controls, for the tests and for the accessibility layer.
  QTimer* tmrUpdate = nullptr;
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
  void commandsDone();

  Options options_;
  std::function<double()> clock_;
  CommandThread commandThread_;
  StatusCycle statusCycle_;
  platform::InstanceLock instanceLock_;
  std::string serialLabelTag_;
  std::string decimalSeparator_;
  SerialTextColor serialColor_ = SerialTextColor::ButtonText;
  bool keepsClock_ = false;
  bool ending_ = false;
};

}  // namespace quorvane
