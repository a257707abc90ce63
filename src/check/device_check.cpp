#include "check/device_check.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "check/check_text.h"
#include "device_link/device_commands.h"
#include "device_link/device_module.h"
#include "device_link/registry_key.h"
#include "device_link/usb_records.h"
#include "platform/diagnostics.h"
#include "platform/win_api.h"
#include "protocol/usbiods_driver.h"
#include "status/serial_number.h"

namespace quorvane::check {

namespace {

constexpr int kExitCheckFailed = 1;

// What the device commands report, to a check that has no window: only the serial label's hidden
// tag matters, the diagnostic the open leaves.
class TagRecorder final : public DeviceLinkObserver {
 public:
  std::string tag;

  void setSerialLabelTag(std::string_view text) override { tag = std::string(text); }
  void DisplaySerialNumber(const USBReply& /*reply*/) override {}
};

std::string parametersSubKey() { return std::string(usbiods::kParametersSubKey); }
std::string deviceNameValue() { return std::string(usbiods::kDeviceNameValue); }

std::string driverSubKey() {
  std::string key = parametersSubKey();
  if (!key.empty() && key.back() == '\\') key.pop_back();
  return key.substr(0, key.rfind('\\'));
}

struct RegistryFinding {
  std::optional<platform::RegistryStoreProblem> store;  // the store itself failed
  RegistryGap gap = RegistryGap::Unreadable;
  DWORD error = ERROR_SUCCESS;
};

// Why the value could not be read: the driver's key, its Parameters key and the value, one by one,
// with the registry calls themselves.
RegistryFinding explainMissingValue() {
  RegistryFinding finding;
  const auto failedOn = [&finding](RegistryGap gap, LONG result) {
    finding.gap = gap;
    finding.error = static_cast<DWORD>(result);
    const platform::RegistryStoreProblem store = platform::lastRegistryStoreProblem();
    if (store.fault != platform::StoreFault::None) finding.store = store;
    return finding;
  };
  RegistryKey driver;
  if (const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverSubKey().c_str(), 0, KEY_QUERY_VALUE,
                                        driver.receive());
      opened != ERROR_SUCCESS) {
    return failedOn(RegistryGap::NoDriverKey, opened);
  }
  RegistryKey parameters;
  if (const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, parametersSubKey().c_str(), 0, KEY_QUERY_VALUE,
                                        parameters.receive());
      opened != ERROR_SUCCESS) {
    return failedOn(RegistryGap::NoParameters, opened);
  }
  DWORD type = 0;
  DWORD size = 0;
  const LONG queried = RegQueryValueExA(parameters.get(), deviceNameValue().c_str(), nullptr,
                                        &type, nullptr, &size);
  if (queried != ERROR_SUCCESS) return failedOn(RegistryGap::NoValue, queried);
  if (size > kRegStringBufferSize) return failedOn(RegistryGap::TooLong, static_cast<LONG>(ERROR_MORE_DATA));
  return failedOn(RegistryGap::Unreadable, ERROR_SUCCESS);
}

// The value's type, when it can be read and is not a string (0 otherwise).
DWORD nonStringType() {
  RegistryKey parameters;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parametersSubKey().c_str(), 0, KEY_QUERY_VALUE, parameters.receive()) !=
      ERROR_SUCCESS) {
    return 0;
  }
  DWORD type = REG_SZ;
  DWORD size = 0;
  if (RegQueryValueExA(parameters.get(), deviceNameValue().c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return 0;
  }
  return type == REG_SZ || type == REG_EXPAND_SZ ? 0 : type;
}

// What the check's thread and the caller's share: the step under way and since when, the lines
// (handed to the caller's sink while the caller still listens), and the end. Shared, because a
// thread stuck in a call that never returns outlives the caller's wait.
struct Shared {
  Shared(ReportSink sink, std::function<double()> seconds) : report(std::move(sink)), clock(std::move(seconds)) {}

  std::mutex mutex;
  std::condition_variable changed;
  const ReportSink report;  // used only under the mutex, and never once abandoned
  const std::function<double()> clock;
  Step step = Step::Registry;
  std::chrono::steady_clock::time_point stepStarted = std::chrono::steady_clock::now();
  std::string tag;  // the serial label's hidden tag as the last open left it
  bool done = false;
  bool abandoned = false;
  int status = kExitCheckFailed;
};

class Check {
 public:
  explicit Check(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  int run() {
    if (!enter(Step::Registry)) return kExitCheckFailed;
    const platform::RegistrySource source = platform::registrySource();
    std::string sourceText = source.name;
    if (!source.reason.empty()) sourceText += " (" + source.reason + ")";

    const std::string value = ReadRegString(HKEY_LOCAL_MACHINE, parametersSubKey(), deviceNameValue(), "");
    // The path ends at the registry string's NUL, as the open takes it.
    const std::string path = value.substr(0, value.find('\0'));

    CloseUsbAtExit closeAtExit(*shared_);
    if (value.empty()) {
      open();  // the panel's own open, for the tag it leaves: its lookup fails as this one did
      return registryFailed(source.name);
    }
    // The panel takes any value as a path and tries to open it; a technician needs to hear that the
    // value itself is wrong, not the cable.
    if (const DWORD type = nonStringType(); type != 0 || path.empty()) {
      open();  // the panel's own open, for the tag it leaves
      return failed(Step::Registry, sourceText + ": key ...\\Parameters: " + deviceNameProblem(type), std::nullopt,
                    deviceNameProblemCause(type), panelWithoutDevice(tags_.tag));
    }
    line(Step::Registry, sourceText + ": key ...\\Parameters, " + deviceNameValue() + " = " + quotedText(path));

    if (!enter(Step::Device)) return kExitCheckFailed;
    if (const DWORD openError = open(); DeviceHandle <= 0) {
      return failed(Step::Device, "cannot open " + plainOrQuoted(path), openError, openCause(openError),
                    panelWithoutDevice(tags_.tag));
    }
    line(Step::Device, "opened " + plainOrQuoted(path));

    if (!enter(Step::Read)) return kExitCheckFailed;
    USBPacket status{};
    status.CommandMajor = kMajorRead;
    status.CommandMinor = kMinorReadPorts;
    USBReply reply{};
    if (const DWORD error = send(status, reply); error != ERROR_SUCCESS) {
      return failed(Step::Read, "no usable answer to the status command", error, exchangeCause(error),
                    panelWithoutStatus());
    }
    line(Step::Read, statusSummary(reply));

    // The panel opens the device afresh for every command.
    if (!enter(Step::Serial)) return kExitCheckFailed;
    if (const DWORD error = open(); DeviceHandle <= 0) {
      return failed(Step::Serial, "cannot open " + plainOrQuoted(path) + " again", error, openCause(error),
                    panelWithoutDevice(tags_.tag));
    }
    USBPacket serial{};
    serial.CommandMajor = kMajorRead;
    serial.CommandMinor = kMinorSerialNumber;
    serial.DataLow = 255;
    serial.DataHigh = 255;
    if (const DWORD error = send(serial, reply); error != ERROR_SUCCESS) {
      return failed(Step::Serial, "no usable answer to the serial-number command", error, exchangeCause(error),
                    panelWithoutSerial());
    }
    const std::uint32_t serialNumber = assembleSerialNumber(reply);
    if (!deviceAnswered(serialNumber)) {
      return failed(Step::Serial, "the device answers with serial number 0", std::nullopt,
                    "the device's serial number is not set; the panel takes 0 for no device",
                    panelWithoutSerial());
    }
    line(Step::Serial, serialNumberCaption(serialNumber));
    emit(reportLine("ok", answerSummary(commandsSent_, commandSeconds_)));
    return kExitAnswers;
  }

 private:
  // As after every command of the panel's, the device is closed however the check ends; but not
  // by a check that was given up, whose process is ending and whose device is no longer its own.
  class CloseUsbAtExit {
   public:
    explicit CloseUsbAtExit(Shared& shared) : shared_(shared) {}
    CloseUsbAtExit(const CloseUsbAtExit&) = delete;
    CloseUsbAtExit& operator=(const CloseUsbAtExit&) = delete;
    ~CloseUsbAtExit() {
      const std::lock_guard lock(shared_.mutex);
      if (!shared_.abandoned) CloseUSB();
    }

   private:
    Shared& shared_;
  };

  // Starts a step; false once the caller has given up waiting, and nothing more is to be done.
  bool enter(Step step) {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned) return false;
    shared_->step = step;
    shared_->stepStarted = std::chrono::steady_clock::now();
    shared_->changed.notify_all();
    return true;
  }

  void emit(const std::string& text) {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->abandoned) shared_->report(text);
  }

  void line(Step step, std::string_view text) { emit(reportLine(stepName(step), text)); }

  // The panel's open; the error it left, and the tag kept where a caller that gives up finds it.
  DWORD open() {
    SetLastError(ERROR_SUCCESS);
    commands_.OpenUSB2();
    const DWORD error = GetLastError();
    const std::lock_guard lock(shared_->mutex);
    shared_->tag = tags_.tag;
    return error;
  }

  // One command on the open device, timed; closes the device after it, as the panel does. Returns
  // the error the exchange left, ERROR_SUCCESS when the device answered.
  DWORD send(USBPacket& packet, USBReply& reply) {
    SetLastError(ERROR_SUCCESS);
    const double started = shared_->clock();
    reply = SendUSBPacket(packet);
    commandSeconds_ += shared_->clock() - started;
    ++commandsSent_;
    const DWORD error = GetLastError();
    CloseUSB();
    return error;
  }

  int registryFailed(const std::string& sourceName) {
    const RegistryFinding finding = explainMissingValue();
    if (finding.store) {
      return failed(Step::Registry, finding.store->what, finding.error, finding.store->remedy,
                    panelWithoutDevice(tags_.tag));
    }
    return failed(Step::Registry, registryGapText(finding.gap, sourceName),
                  finding.error == ERROR_SUCCESS ? std::nullopt : std::optional<DWORD>(finding.error),
                  registryGapCause(finding.gap), panelWithoutDevice(tags_.tag));
  }

  int failed(Step step, const std::string& what, std::optional<DWORD> error, const std::string& cause,
             const std::string& panel) {
    std::string text = reportLine(stepName(step), "failed: " + what);
    if (error) text += reportLine("", errorLine(*error, platform::systemErrorText(*error)));
    text += failureEnd(step, cause, panel);
    emit(text);
    return exitStatusFor(step);
  }

  std::shared_ptr<Shared> shared_;
  TagRecorder tags_;
  DeviceCommands commands_{tags_};
  int commandsSent_ = 0;
  double commandSeconds_ = 0;
};

// What the caller reports for a step that did not end within its budget.
std::string stuckStepReport(Step step, const std::string& tag) {
  const std::string what = reportLine(stepName(step), "failed: no answer within " + secondsText(kStepBudget));
  switch (step) {
    case Step::Registry:
    case Step::Device:
      return what + failureEnd(step, stuckCause(step), panelWithoutDevice(tag));
    case Step::Read:
      return what + failureEnd(step, stuckCause(step), panelWithoutStatus());
    case Step::Serial:
      break;
  }
  return what + failureEnd(step, stuckCause(step), panelWithoutSerial());
}

}  // namespace

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int runDeviceCheck(const ReportSink& report, const std::function<double()>& clock) noexcept {
  try {
    auto shared = std::make_shared<Shared>(report, clock);
    std::thread([shared] {
      int status = kExitCheckFailed;
      try {
        status = Check(shared).run();
      } catch (const std::exception& failure) {
        const std::lock_guard lock(shared->mutex);
        if (!shared->abandoned) shared->report(reportLine("failed", std::string("the check itself: ") + failure.what()));
      } catch (...) {
      }
      const std::lock_guard lock(shared->mutex);
      shared->status = status;
      shared->done = true;
      shared->changed.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    for (;;) {
      if (shared->done) return shared->status;
      const auto deadline = shared->stepStarted + kStepBudget;
      if (std::chrono::steady_clock::now() >= deadline) break;
      shared->changed.wait_until(lock, deadline);
    }
    // A call that does not return: the check's thread is left where it is.
    shared->abandoned = true;
    report(stuckStepReport(shared->step, shared->tag));
    return exitStatusFor(shared->step);
  } catch (const std::exception& failure) {
    try {
      report(reportLine("failed", std::string("the check itself: ") + failure.what()));
    } catch (...) {
      // Nowhere left to say it; the status says it.
    }
  } catch (...) {
  }
  return kExitCheckFailed;
}

}  // namespace quorvane::check
