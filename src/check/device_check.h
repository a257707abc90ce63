// quorvane --check: runs the panel's own two commands once (ReadUSB, then GetSerialNumber), follows
// them stage by stage through the device link's observer, and reports each step and its result:
// the registry value, the device's open, the status command and the serial-number command. On the
// first failure it names the step, the error number with the system's text for it, what usually
// causes it, and what the panel shows meanwhile (panel_after.h: the status cycle's display rules).
#pragma once

#include <functional>
#include <string_view>

#include "platform/helper_process.h"

namespace quorvane::check {

// Takes one report line at a time, line end included, as soon as it is known.
using ReportSink = std::function<void(std::string_view line)>;

// Seconds from a fixed point, for timing the commands.
double steadySeconds();

// Runs the check and returns its exit status (check_text.h: 0 when the instrument answers, else
// the failing step's). The steps run in a helper process, so that a call stuck in the kernel (a
// file system or a driver that never answers) holds that process and not this one: once the helper
// has begun (within kHelperStartWait), the check ends within twice kCommandWait, however the road
// behaves. Never throws: a failure of the check
// itself is reported with status 1.
int runDeviceCheck(const ReportSink& report, const std::function<double()>& clock = steadySeconds) noexcept;

// The argument the Windows program is started again with to be the check's helper; its main then
// runs the steps with runCheckSteps(platform::standardOutputSink()) and ends with their status.
inline constexpr std::string_view kCheckStepsArgument = "--check-steps";

// The check's steps, sending each step, line and tag to `out` as frames (check_frames.h), and
// their exit status last. Returns that status.
int runCheckSteps(const platform::ByteSink& out, const std::function<double()>& clock = steadySeconds) noexcept;

}  // namespace quorvane::check
