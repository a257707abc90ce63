/*
 * Turns steps, registry findings, error numbers and device replies into the sentences of the
 * check's report. The functions keep no state between calls: each builds its result from its
 * arguments and constants, so the order of calls is free. Text flows in two stages: the cause, gap
 * and summary functions return bare sentences, and reportLine() then gives them a label, a column
 * and a line end, with failureEnd() joining three such lines to close a failed report. Values read
 * from the registry are quoted on the way by quotedText(). The error numbers are sorted by
 * separate functions for the open and the exchange, because the same number calls for different
 * advice at each stage.
 */
#include "check/check_text.h"

#include <algorithm>
#include <cstdio>

#include "device_link/device_module.h"
#include "platform/win_api.h"
#include "protocol/usbiods_driver.h"
#include "status/panel_texts.h"
#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"

namespace quorvane::check {

namespace {

// Counts the blanks after the label too: "registry" has 8 characters and gets 3 blanks. A label of
// 11 or more gets none and would touch the text.
constexpr std::size_t kLabelWidth = 11;
constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";

// The report is read on a terminal or in a file, not in the user's locale.
constexpr std::string_view kDecimalPoint = ".";

// What Windows' open says of a path it cannot follow to any device (the Linux stand-in says
// ERROR_PATH_NOT_FOUND for all of them).
constexpr std::uint32_t kErrorInvalidDrive = 15;
constexpr std::uint32_t kErrorBadNetPath = 53;
constexpr std::uint32_t kErrorBadNetName = 67;
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorBadPathName = 161;

// The high four bits pick the first digit and the low four the second, so 0x7B gives "7B" and 0x05
// keeps its leading zero as "05".
std::string hexByte(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}


}  // namespace

// Also the label of the step's report lines, so a name must stay shorter than kLabelWidth. The
// switch has no default; the last return serves a value outside the enum.
std::string_view stepName(Step step) {
  switch (step) {
    case Step::Registry:
      return "registry";
    case Step::Device:
      return "device";
    case Step::Read:
      return "read";
    case Step::Serial:
      return "serial";
  }
  return "check";
}

// The numbers 3 to 6 are written out here but computed in exitStatusFor() from the order of Step,
// so a step added or moved there means editing this text as well. Only the time limit follows its
// constant.
std::string exitStatusHelp() {
  return "  3  --check stopped at the registry: no device path (no registry file, key\n"
         "     or DeviceName value)\n"
         "  4  --check stopped at the device: it cannot be opened (driver not running or\n"
         "     not installed, device unplugged, permission denied)\n"
         "  5  --check stopped at the read: no usable answer to the status command (none\n"
         "     within " + secondsText(usbiods::kCommandBound) + ", a reply that is not well formed, an error from the driver)\n"
         "  6  --check stopped at the serial number: no usable answer to its command\n";
}

// The label is padded after shownText(), so the column is measured on what is really printed, in
// bytes. The line end is added last, outside shownText(), which would otherwise treat it as part
// of the text.
std::string reportLine(std::string_view label, std::string_view text) {
  std::string line = shownText(label);
  if (line.size() < kLabelWidth) line.append(kLabelWidth - line.size(), ' ');
  line += shownText(text);
  line += '\n';
  return line;
}

// Each pass copies the text up to the next quote, writes \x22 in its place and drops both from the
// front. For a"b the first pass gives a\x22, the second finds no quote, copies b and leaves the
// loop. Empty text gives a bare pair of quotes.
std::string quotedText(std::string_view text) {
  std::string result = "\"";
  for (;;) {
    const std::size_t quote = text.find('"');
    result += shownText(text.substr(0, quote));
    if (quote == std::string_view::npos) break;
    result += "\\x22";
    text.remove_prefix(quote + 1);
  }
  result += '"';
  return result;
}

std::string plainOrQuoted(std::string_view text) {
  const bool plain = !text.empty() && text.find('"') == std::string_view::npos &&
                     std::all_of(text.begin(), text.end(), [](char c) {
                       // Without the casts, bytes from 0x80 up would be negative where char is
                       // signed. They fail the upper bound here, so a path with any non-ASCII
                       // UTF-8 character is quoted, as is one with a blank.
                       return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
                     });
  return plain ? std::string(text) : quotedText(text);
}

// %g drops trailing zeros: 1500 ms gives "1.5 s" and 10000 ms gives "10 s".
std::string secondsText(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

// For Step::Read the last line reads "read (exit status 5)", from 3 + 2, the same number the
// process ends with.
std::string failureEnd(Step step, std::string_view cause, std::string_view panel) {
  return reportLine("cause", cause) + reportLine("panel", panel) +
         reportLine("failed", std::string(stepName(step)) + " (exit status " + std::to_string(exitStatusFor(step)) + ")");
}

// Read and Serial leave the switch for the shared text at the end, since both wait on the driver's
// answer.
std::string stuckCause(Step step) {
  switch (step) {
    case Step::Registry:
      return "the registry does not answer: its file is on a file system that does not answer (a network "
             "or user-space one), or the system is overloaded";
    case Step::Device:
      return "the open does not return: the driver is stuck, or the device path is on a file system "
             "that does not answer";
    case Step::Read:
    case Step::Serial:
      break;
  }
  return "the driver does not answer and cannot be interrupted: it is hung; restart it, or unplug the "
         "device and plug it in again";
}

std::string errorLine(std::uint32_t error, std::string_view systemText) {
  return "error " + std::to_string(error) + ": " + std::string(systemText);
}

// Uses only the first two bytes of the reply, so it is meant for a reply whose exchange succeeded;
// a zeroed one would be decoded like any other. The raw bytes come first, so a reader can check
// the decoded values against them.
std::string statusSummary(const USBReply& reply) {
  const InstrumentStatus status = decodeStatus(reply.Bytes[0], reply.Bytes[1]);
  std::string text = "status " + hexByte(reply.Bytes[0]) + " " + hexByte(reply.Bytes[1]) + ": width " +
                     formatWidth(status.widthCount, kDecimalPoint) + ", code " +
                     formatWidthCode(status.widthCode) + ", ";
  switch (warmUpStateOf(status)) {
    case WarmUpState::PowerOff:
      // The panel's own wording is quoted; "ready" below is the check's word and is not.
      text += quotedText(texts::kPowerIsOff);
      break;
    case WarmUpState::Warming:
      text += quotedText(texts::kWarmingUp);
      break;
    case WarmUpState::Ready:
      text += "ready";
      break;
  }
  return text;
}

// `seconds` is the total over all commands: 2 commands in 0.00062 s give 0.31 ms each. Below 1 ms
// two decimals are kept, from there on one. A count of 0 gives 0.00 rather than a division by
// zero.
std::string answerSummary(int commands, double seconds) {
  const double milliseconds = commands > 0 ? seconds * 1000.0 / commands : 0.0;
  char each[32];
  std::snprintf(each, sizeof each, milliseconds < 1.0 ? "%.2f" : "%.1f", milliseconds);
  return "the instrument answers (" + std::to_string(commands) + (commands == 1 ? " command, " : " commands, ") +
         each + " ms each)";
}

std::string fullParametersKey() { return std::string(usbiods::kParametersKeyPath); }

// The driver's constant is relative to the root, as RegOpenKeyExA takes it, so the root is put in
// front; the Parameters constant above is used as it stands.
std::string fullDriverKey() { return std::string(kRootName) + "\\" + std::string(usbiods::kDriverSubKey); }

// `source` must be spelled exactly like kRootName to be left out; any other name is added as " in
// <source>". `valueSize` matters only for TooLong.
std::string registryGapText(RegistryGap gap, std::string_view source, std::uint32_t valueSize) {
  // The key's full path names the registry already, unless the registry is a file.
  const std::string in = source == kRootName ? std::string() : " in " + std::string(source);
  const std::string value(usbiods::kDeviceNameValue);
  switch (gap) {
    case RegistryGap::NoDriverKey:
      return "no key " + fullDriverKey() + in;
    case RegistryGap::NoParameters:
      return "no key " + fullParametersKey() + in;
    case RegistryGap::NoValue:
      return "no value " + value + " under " + fullParametersKey() + in;
    case RegistryGap::TooLong:
      return value + " under " + fullParametersKey() + in + " takes " + std::to_string(valueSize) +
             " bytes with its terminating NUL, and the panel reads it into a buffer of " +
             std::to_string(kRegStringBufferSize);
    case RegistryGap::Unreadable:
      break;
  }
  return value + " under " + fullParametersKey() + in + " cannot be read";
}

namespace {

// "a DWORD", "binary data": what a value of this type is, for a sentence.
std::string valueTypeName(std::uint32_t valueType) {
  switch (valueType) {
    case REG_DWORD:
      return "a DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "a big-endian DWORD";
    case REG_QWORD:
      return "a QWORD";
    case REG_BINARY:
      return "binary data";
    case REG_MULTI_SZ:
      return "a multi-string";
    // Type 0 gets here only through deviceNameTypeNote(), as "a value of type 0";
    // deviceNameProblem() takes it for an empty string first.
    default:
      return "a value of type " + std::to_string(valueType);
  }
}

}  // namespace

// Call it only for a value already found to hold no path: a string type is reported as empty
// without a look at the text. The caller passes 0 for an empty path whatever the real type.
std::string deviceNameProblem(std::uint32_t valueType) {
  const std::string value(usbiods::kDeviceNameValue);
  if (valueType == 0 || valueType == REG_SZ || valueType == REG_EXPAND_SZ) return value + " is empty";
  return value + " is " + valueTypeName(valueType) + ", not a string";
}

// The check passes the real type here, even for an empty path. An empty REG_BINARY value is thus
// described as empty, while the advice is to store a string.
std::string deviceNameProblemCause(std::uint32_t valueType) {
  const std::string what = valueType == 0 || valueType == REG_SZ || valueType == REG_EXPAND_SZ
                               ? "names no device"
                               : "must be the device's path as a string value (REG_SZ)";
  return std::string(usbiods::kDeviceNameValue) + " " + what +
         ": the driver's installation is incomplete, or the registry was edited by hand; reinstall the "
         "driver, or set " + std::string(usbiods::kDeviceNameValue) + " to the device's path";
}

std::string registryGapCause(RegistryGap gap) {
  switch (gap) {
    case RegistryGap::NoDriverKey:
      return "the USB I/O driver is not installed (its installation registers this key), or the registry "
             "names no driver";
    case RegistryGap::NoParameters:
    case RegistryGap::NoValue:
      return "the USB I/O driver is installed but has not registered its device's path (DeviceName): "
             "reinstall the driver, or correct the registry";
    case RegistryGap::TooLong:
      // One byte of the buffer goes to the terminating NUL, so a 255-byte buffer leaves 254 for
      // the path.
      return "the panel takes a value longer than its buffer for no value at all: give the device a path of "
             "at most " + std::to_string(kRegStringBufferSize - 1) + " bytes, and set DeviceName to it";
    case RegistryGap::Unreadable:
      break;
  }
  return "the registry cannot be read";
}

// An empty result tells the caller to add no parentheses to the registry line. An expandable
// string gets its note even when it holds no % sign.
std::string deviceNameTypeNote(std::uint32_t valueType) {
  switch (valueType) {
    case REG_SZ:
      return {};
    case REG_EXPAND_SZ:
      return "an expandable string: the panel opens it as it stands, without expanding %VARIABLES%";
    default:
      break;
  }
  return valueTypeName(valueType) + ", not a string: the panel opens its bytes up to the first NUL as the path";
}

// Fits only a REG_EXPAND_SZ value with a % in its path; the check has ruled out empty and
// non-string values before it asks for this.
std::string unexpandedCause() {
  return "DeviceName is an expandable string (REG_EXPAND_SZ) holding %VARIABLES%, which the panel does not "
         "expand: it opens the path with the % signs in it. Write the path out in full, as a string (REG_SZ)";
}

// Both paths must be UTF-8 and must differ, or the sentence contradicts itself. Each is quoted, so
// the replaced characters can be compared side by side.
std::string ansiCause(std::string_view stored, std::string_view opened) {
  return "DeviceName is " + quotedText(stored) + ", which holds characters this PC's ANSI code page has no "
         "place for: the panel reads it through the ANSI calls, which make it " + quotedText(opened) +
         ", and no device has that path. Give the device a path of characters the code page holds (ASCII "
         "always serves)";
}

// The first group gathers the different ways a path can lead to no device. ERROR_FILE_NOT_FOUND is
// also what the check passes when the serial-number command's open left no error at all.
std::string openCause(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case kErrorInvalidDrive:
    case kErrorBadNetPath:
    case kErrorBadNetName:
    case kErrorInvalidName:
    case kErrorBadPathName:
      return "the driver is not running or not installed, the device is unplugged, or DeviceName names "
             "the wrong device";
    case ERROR_ACCESS_DENIED:
      return "permission denied: the device (or the driver's socket) belongs to another user, or "
             "another program holds it";
    case ERROR_SEM_TIMEOUT:
      return "the driver does not take the connection within " + secondsText(usbiods::kCommandBound) +
             ": it is hung or overloaded";
    case ERROR_DEVICE_NOT_CONNECTED:
      return "the device is unplugged";
    default:
      return "the driver refuses to open the device";
  }
}

// Serves both the status and the serial-number command, so its sentences name neither. The open
// has succeeded by now, hence "was unplugged" where openCause() says "is unplugged".
std::string exchangeCause(std::uint32_t error) {
  switch (error) {
    case ERROR_SEM_TIMEOUT:
      return "the driver does not answer within " + secondsText(usbiods::kCommandBound) +
             ": it is hung or overloaded";
    case ERROR_GEN_FAILURE:
      return "a reply that is not well formed: the driver is faulty, or is not this device's driver, "
             "or the device is not working";
    case ERROR_INVALID_DATA:
      return "a reply shorter than the 8-byte record, which is no answer: the driver is faulty, or is "
             "not this device's driver";
    case ERROR_BROKEN_PIPE:
      return "the driver closed the connection without answering: it stopped, or refused the connection";
    case ERROR_DEVICE_NOT_CONNECTED:
      return "the device was unplugged";
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
      return "the driver refuses the command: it is not this device's driver, or not a version that "
             "knows the command";
    default:
      return "the driver reports an error for the command";
  }
}

}  // namespace quorvane::check
