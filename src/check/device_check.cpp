#include "check/device_check.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "check/check_frames.h"
#include "check/check_text.h"
#include "device_link/device_commands.h"
#include "device_link/device_module.h"
#include "device_link/registry_key.h"
#include "device_link/usb_records.h"
#include "platform/diagnostics.h"
#include "platform/helper_process.h"
#include "platform/io_deadline.h"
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

// The steps themselves, in the helper process: each step, line and tag goes to the checking process
// as a frame the moment it is known.
class Check {
 public:
  Check(const platform::ByteSink& out, const std::function<double()>& clock) : out_(out), clock_(clock) {}

  int run() {
    // Each command's open and exchange share its bound, as the panel's do.
    const platform::IoDeadline statusCommand = commandDeadline();
    // As after every command of the panel's, the device is closed however the check ends.
    CloseUsbAtExit closeAtExit;
    std::string path;
    if (const std::optional<int> failure = checkRegistry(path)) return *failure;
    if (const std::optional<int> failure = checkDevice(path)) return *failure;
    if (const std::optional<int> failure = checkStatus()) return *failure;
    if (const std::optional<int> failure = checkSerialNumber(path)) return *failure;
    emit(reportLine("ok", answerSummary(commandsSent_, commandSeconds_)));
    return kExitAnswers;
  }

 private:
  // Each step returns the check's exit status when it fails, nothing when the road goes on.

  // The registry's DeviceName: the path the open takes, into `path`.
  std::optional<int> checkRegistry(std::string& path) {
    enter(Step::Registry);
    const platform::RegistrySource source = platform::registrySource();
    std::string sourceText = source.name;
    if (!source.reason.empty()) sourceText += " (" + source.reason + ")";

    const std::string value = ReadRegString(HKEY_LOCAL_MACHINE, parametersSubKey(), deviceNameValue(), "");
    // The path ends at the registry string's NUL, as the open takes it.
    path = value.substr(0, value.find('\0'));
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
    return std::nullopt;
  }

  std::optional<int> checkDevice(const std::string& path) {
    enter(Step::Device);
    if (const DWORD openError = open(); DeviceHandle <= 0) {
      return failed(Step::Device, "cannot open " + plainOrQuoted(path), openError, openCause(openError),
                    panelWithoutDevice(tags_.tag));
    }
    line(Step::Device, "opened " + plainOrQuoted(path));
    return std::nullopt;
  }

  // The status command on the device the open left.
  std::optional<int> checkStatus() {
    enter(Step::Read);
    USBPacket status{};
    setReadPortsCommand(status);
    USBReply reply{};
    if (const DWORD error = send(status, reply); error != ERROR_SUCCESS) {
      return failed(Step::Read, "no usable answer to the status command", error, exchangeCause(error),
                    panelWithoutStatus());
    }
    line(Step::Read, statusSummary(reply));
    return std::nullopt;
  }

  // The serial-number command, with an open of its own: the panel opens the device afresh for
  // every command, and gives each command its own bound.
  std::optional<int> checkSerialNumber(const std::string& path) {
    const platform::IoDeadline serialCommand = commandDeadline();
    enter(Step::Serial);
    if (const DWORD error = open(); DeviceHandle <= 0) {
      return failed(Step::Serial, "cannot open " + plainOrQuoted(path) + " again", error, openCause(error),
                    panelWithoutDevice(tags_.tag));
    }
    USBPacket serial{};
    setSerialNumberCommand(serial);
    USBReply reply{};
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
    return std::nullopt;
  }

  void enter(Step step) { out_(stepFrame(step)); }
  void emit(const std::string& text) { out_(lineFrame(text)); }

  void line(Step step, std::string_view text) { emit(reportLine(stepName(step), text)); }

  // The panel's open; the error it left. The tag it left goes to the checking process at once,
  // for the report of a step it gives up.
  DWORD open() {
    SetLastError(ERROR_SUCCESS);
    commands_.OpenUSB2();
    const DWORD error = GetLastError();
    out_(tagFrame(tags_.tag));
    return error;
  }

  // One command on the open device, timed; closes the device after it, as the panel does. Returns
  // the error the exchange left, ERROR_SUCCESS when the device answered.
  DWORD send(USBPacket& packet, USBReply& reply) {
    SetLastError(ERROR_SUCCESS);
    const double started = clock_();
    reply = SendUSBPacket(packet);
    commandSeconds_ += clock_() - started;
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

  const platform::ByteSink& out_;
  const std::function<double()>& clock_;
  TagRecorder tags_;
  DeviceCommands commands_{tags_};
  int commandsSent_ = 0;
  double commandSeconds_ = 0;
};

// What the checking process reports for a step that did not end in time.
std::string stuckStepReport(Step step, const std::string& tag) {
  const std::string what = reportLine(stepName(step), "failed: no answer within " + secondsText(kCommandWait));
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

// Reads the helper's frames, reporting each line as it comes, until its exit status, or until the
// command under way has had its time: then the step it is in is reported as given up. The helper's
// start has a bound of its own, and the first command's time runs from its first step.
int followSteps(platform::HelperProcess& helper, const ReportSink& report) {
  using Clock = std::chrono::steady_clock;
  FrameReader frames;
  std::optional<Step> step;  // none until the helper has begun
  Clock::time_point deadline = Clock::now() + kHelperStartWait;
  std::string tag;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    std::size_t got = 0;
    switch (helper.read(buffer, got, deadline)) {
      case platform::HelperProcess::Read::Data:
        break;
      case platform::HelperProcess::Read::TimedOut:
        if (!step) {
          report(reportLine("failed", "the check itself: its helper process did not start within " +
                                          secondsText(kHelperStartWait)));
          return kExitCheckFailed;
        }
        report(stuckStepReport(*step, tag));
        return exitStatusFor(*step);
      case platform::HelperProcess::Read::Ended:
      case platform::HelperProcess::Read::Failed:
        report(reportLine("failed", "the check itself: its helper process ended without a result"));
        return kExitCheckFailed;
    }
    frames.feed(std::span(buffer.data(), got));
    while (const std::optional<Frame> frame = frames.next()) {
      switch (frame->type) {
        case Frame::Type::Step:
          step = frame->step;
          // Each command's time runs from its first step: the registry and the serial number.
          if (step == Step::Registry || step == Step::Serial) deadline = Clock::now() + kCommandWait;
          break;
        case Frame::Type::Line:
          report(frame->text);
          break;
        case Frame::Type::Tag:
          tag = frame->text;
          break;
        case Frame::Type::Done:
          return frame->status;
      }
    }
    if (frames.failed()) {
      report(reportLine("failed", "the check itself: its helper process said something it should not"));
      return kExitCheckFailed;
    }
  }
}

}  // namespace

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int runCheckSteps(const platform::ByteSink& out, const std::function<double()>& clock) noexcept {
  int status = kExitCheckFailed;
  try {
    status = Check(out, clock).run();
  } catch (const std::exception& failure) {
    try {
      out(lineFrame(reportLine("failed", std::string("the check itself: ") + failure.what())));
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    out(doneFrame(status));
  } catch (...) {
  }
  return status;
}

int runDeviceCheck(const ReportSink& report, const std::function<double()>& clock) noexcept {
  try {
    const std::unique_ptr<platform::HelperProcess> helper = platform::HelperProcess::start(
        [&clock](const platform::ByteSink& out) { return runCheckSteps(out, clock); }, kCheckStepsArgument);
    if (!helper) {
      report(reportLine("failed", "the check itself: its helper process cannot be started"));
      return kExitCheckFailed;
    }
    return followSteps(*helper, report);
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
