// The words of `quorvane --check`: one line per step, the exit status per failing step, and what
// usually causes each failure. Pure: no device, registry or clock, so it is tested in microseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link/usb_records.h"
#include "protocol/usbiods_driver.h"
#include "status/shown_text.h"

namespace quorvane::check {

// The steps of the road the panel takes, in order.
enum class Step { Registry, Device, Read, Serial };

// How long the check waits for one command's steps (the registry, the open and the exchange of the
// status command; the open and the exchange of the serial-number command) before it gives the step
// under way up: the command's bound, as in the panel, and a quarter of a second for the error the
// platform gives at the bound. A Windows driver's own call may never return.
inline constexpr std::chrono::milliseconds kCommandWait = usbiods::kCommandBound + std::chrono::milliseconds(250);

// How long the check waits for its helper process to come up and begin the first step. Its start is
// timed apart from the steps: on a PC whose virus scanner looks at every new process first, it can
// take seconds, and that is not the registry's fault.
inline constexpr std::chrono::seconds kHelperStartWait{10};

inline constexpr int kExitAnswers = 0;

// 3 registry, 4 device, 5 read, 6 serial.
constexpr int exitStatusFor(Step step) { return 3 + static_cast<int>(step); }

std::string_view stepName(Step step);

// What --help says about the exit statuses of a failed check: "  N  meaning" lines, 3 to 6.
std::string exitStatusHelp();

// One line of the report: the label in a column of its own, then the text, then a line end. Both
// as shownText(): whatever the text holds (a path, a value, the system's words), it stays one line
// and cannot drive the terminal.
std::string reportLine(std::string_view label, std::string_view text);

// The text in double quotes, as shownText() shows it and with the quote itself as \x22, so that a
// stray byte in a registry value shows as what it is. Backslashes stay as they are: Windows paths
// are full of them.
std::string quotedText(std::string_view text);

// The text as it stands when it is printable ASCII without blanks or quotes, else quotedText().
std::string plainOrQuoted(std::string_view text);

// "1.5 s"
std::string secondsText(std::chrono::milliseconds duration);

// The end of a failure's report: the cause and panel lines, and the line that names the step and
// its exit status.
std::string failureEnd(Step step, std::string_view cause, std::string_view panel);

// What usually keeps a step from ending at all.
std::string stuckCause(Step step);

// "error 2: The system cannot find the file specified."
std::string errorLine(std::uint32_t error, std::string_view systemText);

// What the status bytes say, in the panel's own texts: "status 68 7B: width 1.230uS, code 0xD, ready".
std::string statusSummary(const USBReply& reply);

// "the instrument answers (2 commands, 0.31 ms each)"
std::string answerSummary(int commands, double seconds);

// What is missing from the registry, as far as the check could see.
enum class RegistryGap {
  NoDriverKey,   // no key for the driver at all
  NoParameters,  // the driver's key, but not its Parameters key
  NoValue,       // no DeviceName value
  TooLong,       // DeviceName does not fit the 255-byte buffer, with its terminating NUL
  Unreadable,    // anything else
};

// DeviceName is there but holds no path: "DeviceName is empty", "DeviceName is a DWORD, not a
// string" (by the value's registry type; 0 for an empty string), and what to do about it.
std::string deviceNameProblem(std::uint32_t valueType);
std::string deviceNameProblemCause(std::uint32_t valueType);

// The key as the failure lines name it, in full: HKEY_LOCAL_MACHINE\System\...\Parameters.
std::string fullParametersKey();
std::string fullDriverKey();

// `valueSize`: the bytes the value takes (for TooLong).
std::string registryGapText(RegistryGap gap, std::string_view source, std::uint32_t valueSize = 0);
std::string registryGapCause(RegistryGap gap);

// What the registry line adds about a DeviceName of an unusual type the panel opens all the same
// ("" for a plain string): "an expandable string: the panel opens it as it stands, ...".
std::string deviceNameTypeNote(std::uint32_t valueType);

// Why the open failed when DeviceName is an expandable string with %VARIABLES% in it.
std::string unexpandedCause();

// Why the open failed when the ANSI calls read DeviceName (stored, in UTF-8) as another path
// (opened, in UTF-8).
std::string ansiCause(std::string_view stored, std::string_view opened);

// What usually causes a failed open of the device, and a failed exchange with it, by error number.
std::string openCause(std::uint32_t error);
std::string exchangeCause(std::uint32_t error);

}  // namespace quorvane::check
