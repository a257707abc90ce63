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
#include "check/panel_after.h"
#include "device_link/device_commands.h"
#include "device_link/device_module.h"
#include "device_link/registry_key.h"
#include "device_link/usb_records.h"
#include "platform/diagnostics.h"
#include "platform/helper_process.h"
#include "platform/win_api.h"
#include "protocol/usbiods_driver.h"
#include "status/serial_number.h"

namespace quorvane::check {

namespace {

constexpr int kExitCheckFailed = 1;

std::string parametersSubKey() { return std::string(usbiods::kParametersSubKey); }
std::string deviceNameValue() { return std::string(usbiods::kDeviceNameValue); }

// The path the open takes: the registry string up to its NUL.
std::string pathIn(const std::string& value) { return value.substr(0, value.find('\0')); }

// A path or value as the report shows it, in UTF-8 whatever code page the ANSI calls use.
std::string shownPath(const std::string& path) { return plainOrQuoted(platform::utf8FromAnsi(path)); }

struct RegistryFinding {
  std::optional<platform::RegistryStoreProblem> store;  // the store itself failed
  RegistryGap gap = RegistryGap::Unreadable;
  DWORD error = ERROR_SUCCESS;
};

// Why the panel's lookup found no value, from what its calls said; only a key that did not open
// takes one more open, of the driver's own key, to tell which key is missing.
RegistryFinding explainLookup(const RegistryLookup& lookup) {
  RegistryFinding finding;
  if (lookup.keyOpened != ERROR_SUCCESS) {
    RegistryKey driver;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, std::string(usbiods::kDriverSubKey).c_str(), 0,
                                      KEY_QUERY_VALUE, driver.receive());
    finding.gap = opened != ERROR_SUCCESS ? RegistryGap::NoDriverKey : RegistryGap::NoParameters;
    finding.error = static_cast<DWORD>(opened != ERROR_SUCCESS ? opened : lookup.keyOpened);
    const platform::RegistryStoreProblem store = platform::lastRegistryStoreProblem();
    if (store.fault != platform::StoreFault::None) finding.store = store;
    return finding;
  }
  finding.error = static_cast<DWORD>(lookup.queried);
  if (finding.error == ERROR_FILE_NOT_FOUND) {
    finding.gap = RegistryGap::NoValue;
  } else if (finding.error == ERROR_MORE_DATA) {
    finding.gap = RegistryGap::TooLong;
  }
  return finding;
}

// What one command of the panel's did, stage by stage, as the device link told it.
struct CommandRoad {
  std::optional<RegistryLookup> lookup;
  std::optional<DWORD> openError;
  std::optional<DWORD> exchangeError;
  USBReply reply{};
};

// The steps themselves, in the helper process: the panel's own two commands, followed through the
// device link's observer. Each step, line and tag goes to the checking process as a frame the
// moment it is known, so a command that never returns leaves the report up to its stage.
class Check final : private DeviceLinkObserver {
 public:
  Check(const platform::ByteSink& out, const std::function<double()>& clock) : out_(out), clock_(clock) {}

  int run() {
    // As after every command of the panel's, the device is closed however the check ends.
    CloseUsbAtExit closeAtExit;
    enter(Step::Registry);
    const platform::RegistrySource source = platform::registrySource();
    sourceName_ = source.name;
    sourceText_ = source.name;
    if (!source.reason.empty()) sourceText_ += " (" + source.reason + ")";
    commands_.ReadUSB();
    status_ = road_;
    if (const std::optional<int> failure = statusCommandFailure()) return *failure;

    serialCommand_ = true;
    road_ = {};
    commands_.GetSerialNumber();
    if (const std::optional<int> failure = serialCommandFailure()) return *failure;
    line(Step::Serial, serialNumberCaption(assembleSerialNumber(road_.reply)));
    emit(reportLine("ok", answerSummary(exchanges_, exchangeSeconds_)));
    return kExitAnswers;
  }

 private:
  // The road as the device link tells it.
  void stageBegins(CommandStage stage) override {
    if (serialCommand_) {
      if (stage == CommandStage::Lookup) enter(Step::Serial);
    } else if (stage == CommandStage::Open) {
      enter(Step::Device);
    } else if (stage == CommandStage::Exchange) {
      enter(Step::Read);
    }
    if (stage == CommandStage::Exchange) exchangeStarted_ = clock_();
  }

  void lookedUp(const RegistryLookup& lookup) override {
    road_.lookup = lookup;
    // A value the panel takes for a path, but not a plain string, is named once the open shows
    // whether the panel can use it.
    if (serialCommand_ || lookup.text.empty() || !plainString(lookup)) return;
    registryLine(lookup);
  }

  void opened(DWORD error) override {
    road_.openError = error;
    if (serialCommand_) return;
    const RegistryLookup& lookup = *road_.lookup;
    // A value that is no path at all, and does not open, is the registry's failure.
    if (!plainString(lookup) && (error == ERROR_SUCCESS || !valueIsNoPath(lookup))) registryLine(lookup);
    if (error == ERROR_SUCCESS) line(Step::Device, "opened " + shownPath(pathIn(lookup.text)));
  }

  void exchanged(DWORD error, const USBReply& reply) override {
    exchangeSeconds_ += clock_() - exchangeStarted_;
    ++exchanges_;
    road_.exchangeError = error;
    road_.reply = reply;
    if (!serialCommand_ && error == ERROR_SUCCESS) line(Step::Read, statusSummary(reply));
  }

  void setSerialLabelTag(std::string_view text) override {
    tag_ = std::string(text);
    out_(tagFrame(tag_));
  }
  void DisplaySerialNumber(const USBReply& /*reply*/) override {}

  // A string with a path in it, and not an expandable one holding %: what the registry line can
  // show before the open.
  static bool plainString(const RegistryLookup& lookup) {
    const std::string path = pathIn(lookup.text);
    const bool unexpanded = lookup.valueType == REG_EXPAND_SZ && path.find('%') != std::string::npos;
    return !path.empty() && (lookup.valueType == REG_SZ || (lookup.valueType == REG_EXPAND_SZ && !unexpanded));
  }

  // Empty, or not a string: what the check names as the registry's fault when it does not open.
  static bool valueIsNoPath(const RegistryLookup& lookup) {
    return pathIn(lookup.text).empty() || (lookup.valueType != REG_SZ && lookup.valueType != REG_EXPAND_SZ);
  }

  void registryLine(const RegistryLookup& lookup) {
    std::string text = sourceText_ + ": key ...\\Parameters, " + deviceNameValue() + " = " +
                       quotedText(platform::utf8FromAnsi(pathIn(lookup.text)));
    if (const std::string note = deviceNameTypeNote(lookup.valueType); !note.empty()) text += " (" + note + ")";
    line(Step::Registry, text);
  }

  // The status command's road, judged: the registry, the device, the read.
  std::optional<int> statusCommandFailure() {
    // Every command takes the same road to the device: where this one fails, so does the serial
    // number's.
    const CommandsSeen noDevice{USBReply{}, USBReply{}, tag_};
    if (!status_.lookup) {
      return failed(Step::Registry, "the registry lookup did not run", std::nullopt, "the check itself failed",
                    noDevice);
    }
    const RegistryLookup& lookup = *status_.lookup;
    if (lookup.text.empty()) return registryFailed(lookup, noDevice);
    const std::string path = pathIn(lookup.text);
    // A failure raised inside the open leaves its text in the tag, and no open's result.
    if (!status_.openError) {
      return failed(Step::Device, tag_.empty() ? "the open did not run" : tag_, std::nullopt,
                    "the open failed inside the program itself", noDevice);
    }
    if (const DWORD error = *status_.openError; error != ERROR_SUCCESS) {
      // The panel opens any value as a path; a technician needs to hear that the value itself is
      // wrong, not the cable.
      if (valueIsNoPath(lookup)) {
        return failed(Step::Registry,
                      sourceText_ + ": key ...\\Parameters: " + deviceNameProblem(path.empty() ? 0 : lookup.valueType),
                      std::nullopt, deviceNameProblemCause(lookup.valueType), noDevice);
      }
      return failed(Step::Device, "cannot open " + shownPath(path), error, openFailureCause(lookup, error),
                    noDevice);
    }
    if (!status_.exchangeError) return std::nullopt;
    if (const DWORD error = *status_.exchangeError; error != ERROR_SUCCESS) {
      // Past the bound the panel shows no answer; any other error, the zeros of a failed read.
      const CommandsSeen seen = error == ERROR_SEM_TIMEOUT ? withoutAnswer(tag_) : CommandsSeen{std::nullopt, USBReply{}, tag_};
      return failed(Step::Read, "no usable answer to the status command", error, exchangeCause(error), seen);
    }
    return std::nullopt;
  }

  // The serial-number command's road: its own open, as the panel opens the device for every command.
  std::optional<int> serialCommandFailure() {
    // The panel's port read follows, and shows what the status command gave.
    const CommandsSeen seen{USBReply{}, status_.reply, tag_};
    const std::string path = status_.lookup ? pathIn(status_.lookup->text) : std::string();
    if (!road_.openError || *road_.openError != ERROR_SUCCESS) {
      std::optional<DWORD> error = road_.openError;
      if (!error && road_.lookup) error = static_cast<DWORD>(road_.lookup->queried);
      return failed(Step::Serial, "cannot open " + shownPath(path) + " again", error,
                    openCause(error.value_or(ERROR_FILE_NOT_FOUND)), seen);
    }
    if (road_.exchangeError && *road_.exchangeError != ERROR_SUCCESS) {
      return failed(Step::Serial, "no usable answer to the serial-number command", *road_.exchangeError,
                    exchangeCause(*road_.exchangeError), seen);
    }
    if (!deviceAnswered(assembleSerialNumber(road_.reply))) {
      return failed(Step::Serial, "the device answers with serial number 0", std::nullopt,
                    "the device's serial number is not set; the panel takes 0 for no device", seen);
    }
    return std::nullopt;
  }

  // Why the panel's open of a string DeviceName failed: a path the platform cannot take, a value the
  // panel does not expand, one the ANSI calls change, or what the open's error usually means.
  static std::string openFailureCause(const RegistryLookup& lookup, DWORD error) {
    const std::string path = pathIn(lookup.text);
    if (std::string limit = platform::devicePathLimitText(path); !limit.empty()) return limit;
    if (!plainString(lookup)) return unexpandedCause();
    if (const std::optional<std::string> stored = platform::registryStringAsStored(parametersSubKey(), deviceNameValue())) {
      if (const std::string opened = platform::utf8FromAnsi(path); *stored != opened) return ansiCause(*stored, opened);
    }
    return openCause(error);
  }

  int registryFailed(const RegistryLookup& lookup, const CommandsSeen& seen) {
    const RegistryFinding finding = explainLookup(lookup);
    if (finding.store) return failed(Step::Registry, finding.store->what, finding.error, finding.store->remedy, seen);
    return failed(Step::Registry, registryGapText(finding.gap, sourceName_, lookup.valueSize),
                  finding.error == ERROR_SUCCESS ? std::nullopt : std::optional<DWORD>(finding.error),
                  registryGapCause(finding.gap), seen);
  }

  void enter(Step step) {
    if (step_ == step) return;
    step_ = step;
    out_(stepFrame(step));
  }
  void emit(const std::string& text) { out_(lineFrame(text)); }
  void line(Step step, std::string_view text) { emit(reportLine(stepName(step), text)); }

  int failed(Step step, const std::string& what, std::optional<DWORD> error, const std::string& cause,
             const CommandsSeen& seen) {
    std::string text = reportLine(stepName(step), "failed: " + what);
    if (error) text += reportLine("", errorLine(*error, platform::systemErrorText(*error)));
    text += failureEnd(step, cause, panelLine(seen));
    emit(text);
    return exitStatusFor(step);
  }

  const platform::ByteSink& out_;
  const std::function<double()>& clock_;
  DeviceCommands commands_{*this};
  std::optional<Step> step_;
  std::string sourceName_;
  std::string sourceText_;
  std::string tag_;
  bool serialCommand_ = false;
  CommandRoad road_;    // the command under way
  CommandRoad status_;  // the status command's, once it has run
  double exchangeStarted_ = 0;
  int exchanges_ = 0;
  double exchangeSeconds_ = 0;
};

// What the checking process reports for a step that did not end in time. The panel's command is
// stuck there too, and shows as no answer from its bound on.
std::string stuckStepReport(Step step, const std::string& tag) {
  return reportLine(stepName(step), "failed: no answer within " + secondsText(kCommandWait)) +
         failureEnd(step, stuckCause(step), panelLine(withoutAnswer(tag)));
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
