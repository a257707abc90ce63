#include "check/device_check.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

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

// As after every command of the panel's: the device is closed however the step ends.
class CloseUsbAtExit {
 public:
  CloseUsbAtExit() = default;
  CloseUsbAtExit(const CloseUsbAtExit&) = delete;
  CloseUsbAtExit& operator=(const CloseUsbAtExit&) = delete;
  ~CloseUsbAtExit() { CloseUSB(); }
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

class Check {
 public:
  Check(const ReportSink& report, const std::function<double()>& clock) : report_(report), clock_(clock) {}

  int run() {
    const platform::RegistrySource source = platform::registrySource();
    std::string sourceText = source.name;
    if (!source.reason.empty()) sourceText += " (" + source.reason + ")";

    const std::string value =
        ReadRegString(HKEY_LOCAL_MACHINE, parametersSubKey(), deviceNameValue(), "");
    // The path ends at the registry string's NUL, as the open takes it.
    const std::string path = value.substr(0, value.find('\0'));

    CloseUsbAtExit closeAtExit;
    SetLastError(ERROR_SUCCESS);
    commands_.OpenUSB2();
    const DWORD openError = GetLastError();

    if (value.empty()) return registryFailed(source.name);
    std::string found =
        sourceText + ": key ...\\Parameters, " + deviceNameValue() + " = " + quotedText(path);
    if (const DWORD type = nonStringType(); type != 0) {
      found += " (not a string value: type " + std::to_string(type) + ")";
    }
    line(Step::Registry, found);

    if (DeviceHandle <= 0) {
      return failed(Step::Device, "cannot open " + plainOrQuoted(path), openError, openCause(openError),
                    panelWithoutDevice(tags_.tag));
    }
    line(Step::Device, "opened " + plainOrQuoted(path));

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
    SetLastError(ERROR_SUCCESS);
    commands_.OpenUSB2();
    if (DeviceHandle <= 0) {
      const DWORD error = GetLastError();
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
    report_(reportLine("ok", answerSummary(commandsSent_, commandSeconds_)));
    return kExitAnswers;
  }

 private:
  void line(Step step, std::string_view text) { report_(reportLine(stepName(step), text)); }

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
    line(step, "failed: " + what);
    if (error) report_(reportLine("", errorLine(*error, platform::systemErrorText(*error))));
    report_(reportLine("cause", cause));
    report_(reportLine("panel", panel));
    const int status = exitStatusFor(step);
    report_(reportLine("failed", std::string(stepName(step)) + " (exit status " + std::to_string(status) + ")"));
    return status;
  }

  const ReportSink& report_;
  const std::function<double()>& clock_;
  TagRecorder tags_;
  DeviceCommands commands_{tags_};
  int commandsSent_ = 0;
  double commandSeconds_ = 0;
};

}  // namespace

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int runDeviceCheck(const ReportSink& report, const std::function<double()>& clock) noexcept {
  try {
    return Check(report, clock).run();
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
