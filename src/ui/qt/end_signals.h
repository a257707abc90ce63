// SIGTERM, SIGINT and SIGHUP end the panel the way its close box does, on the window's thread: a
// signal handler may only write a byte, so it writes one to a pipe the event loop watches.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorvane {

class EndSignals final : public QObject {
  Q_OBJECT

 public:
  // Catches the signals from now on; one object per process.
  explicit EndSignals(QObject* parent = nullptr);
  ~EndSignals() override;
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 signals:
  // One of the signals came; a second one of the same kind ends the process as it would have.
  void received();

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quorvane
