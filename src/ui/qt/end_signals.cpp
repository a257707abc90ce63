#include "ui/qt/end_signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process_end.h"

namespace quorvane {

namespace {

constexpr std::array kEndingSignals = {SIGTERM, SIGINT, SIGHUP};

sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

std::mutex receiverMutex;
EndSignals* receiver = nullptr;  // guarded by receiverMutex

[[noreturn]] void endAsTheSignalWould(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  platform::endProcessNow(128 + signal);  // not reached: the default action ends the process
}

// The signals' thread: hands the first signal to the window, and ends the process itself when the
// window's thread has not within the bound, or at a second signal.
void readSignals() {
  const sigset_t set = endingSignalSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  {
    const std::lock_guard lock(receiverMutex);
    if (receiver == nullptr) endAsTheSignalWould(signal);
    emit receiver->received();
  }
  const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(EndSignals::kEndingBound);
  timespec wait{};
  wait.tv_sec = static_cast<std::time_t>(bound.count() / 1'000'000'000);
  wait.tv_nsec = static_cast<long>(bound.count() % 1'000'000'000);
  for (;;) {
    const int next = sigtimedwait(&set, nullptr, &wait);
    if (next > 0) endAsTheSignalWould(next);
    if (errno == EAGAIN) break;
  }
  // The window's thread is held up; the panel ended as asked, only without its window's goodbye.
  platform::endProcessNow(0);
}

}  // namespace

bool EndSignals::readOnOwnThread() {
  const sigset_t set = endingSignalSet();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread(readSignals).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  return true;
}

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
  const std::lock_guard lock(receiverMutex);
  receiver = this;
}

EndSignals::~EndSignals() {
  const std::lock_guard lock(receiverMutex);
  if (receiver == this) receiver = nullptr;
}

}  // namespace quorvane
