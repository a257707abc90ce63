// SIGTERM, SIGINT and SIGHUP end the panel the way its close box does. They are read on a thread of
// their own, not on the window's: a window's thread blocked on its display (an X server that has
// stopped answering) must not keep the process, or the one-panel lock it holds, from ending.
#pragma once

#include <QObject>
#include <chrono>

namespace quorvane {

class EndSignals final : public QObject {
  Q_OBJECT

 public:
  // How long the window's thread has to end the panel after a signal; then the signals' thread
  // ends the process itself, and the system lets the lock go with it.
  static constexpr std::chrono::milliseconds kEndingBound{1000};

  // Blocks the signals in this thread, and so in every thread made after it, and starts the thread
  // that reads them; before any other thread is made, once. Until an EndSignals exists, a signal
  // ends the process as it would have. False when no thread can be made for them.
  static bool readOnOwnThread();

  // From now until it goes, the first signal emits received() (from the signals' thread) and a
  // second one ends the process as it would have.
  explicit EndSignals(QObject* parent = nullptr);
  ~EndSignals() override;
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 signals:
  void received();
};

}  // namespace quorvane
