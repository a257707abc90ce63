/*
 * Ties the instance lock, the status cycle and the panel's messages to one lifetime. A front end
 * claims the instance, reports how the window is kept above, starts the cycle and then calls
 * showOn() for each wake. The ending_ flag, set once and never cleared, cuts off showing and makes
 * a second end do nothing.
 */
#include "status/panel_core.h"

#include <utility>
#include <vector>

#include "platform/process_end.h"
#include "status/shown_text.h"

namespace quorvane {

std::string noInstanceLockText(const std::vector<std::string>& placesTried) {
  std::string places;
  // Paths can come from the environment, so shownText keeps each from breaking the line.
  for (const std::string& place : placesTried) places += (places.empty() ? "" : ", ") + shownText(place);
  if (places.empty()) places = "no runtime directory, no home directory";
  return "quorvane: nowhere to keep the lock that allows one panel per user (" + places +
         "); this panel runs, but would not stop a second one\n";
}

std::string noCycleThreadText() {
  return "quorvane: cannot start: the system gives the status cycle no thread (a limit on processes or "
         "memory)\n";
}

// options_ is declared before statusCycle_, so the clock is read from the member after the move,
// not from the emptied parameter.
PanelCore::PanelCore(Options options, std::function<void()> wake)
    : options_(std::move(options)),
      statusCycle_(options_.clock ? options_.clock : systemClock(), std::move(wake)) {
  if (!options_.say) options_.say = platform::writeStandardError;
}

PanelCore::~PanelCore() { statusCycle_.stop(); }

bool PanelCore::claimInstance() {
  switch (instanceLock_.acquire(options_.instanceName)) {
    case platform::InstanceLock::Result::HeldElsewhere:
      return false;
    case platform::InstanceLock::Result::Unavailable:
      options_.say(noInstanceLockText(instanceLock_.placesTried()));
      return true;
    case platform::InstanceLock::Result::Acquired:
      return true;
  }
  return true;
}

void PanelCore::windowKeptAbove(KeptAbove how) {
  const std::string text = notKeptAboveText(how);
  if (text.empty() || saidNotKeptAbove_) return;
  saidNotKeptAbove_ = true;
  options_.say(text);
}

void PanelCore::start() {
  if (statusCycle_.start()) return;
  options_.say(noCycleThreadText());
  platform::endProcessNow(kExitCannotStart);
}

void PanelCore::setDecimalSeparator(const std::string& separator) { statusCycle_.setDecimalSeparator(separator); }

void PanelCore::showOn(StatusPanel& panel) {
  // A wake posted before the end can still arrive after it and must not touch the closed window.
  if (!ending_) statusCycle_.showOn(panel);
}

bool PanelCore::keyPressed(int KeyAscii, const std::function<void()>& closeWindow) {
  return KeyAscii == kKeyEscape && end(closeWindow);
}

bool PanelCore::end(const std::function<void()>& closeWindow) {
  if (ending_) return false;
  // Set before closeWindow runs, so a close event that calls end() again returns false at once.
  ending_ = true;
  statusCycle_.stop();
  closeWindow();
  instanceLock_.release();
  return true;
}

}  // namespace quorvane
