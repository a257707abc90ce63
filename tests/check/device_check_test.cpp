// `quorvane --check` end to end in process: the real registry stand-in and device calls against a
// simulated driver, one case per failure the check must tell apart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/check_text.h"
#include "check/device_check.h"
#include "device_link/device_module.h"
#include "file_contents.h"
#include "hung_file_system.h"
#include "platform/linux/registry_location.h"
#include "protocol/driver_protocol.h"
#include "registry_hex.h"
#include "../platform/scripted_driver.h"
#include "simulated_driver.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorvane::check::runDeviceCheck;
using test_support::hexData;
using test_support::ScriptedDriver;
using test_support::SimulatedDriver;

// Each test starts a simulated driver or prepares a temporary directory, points QUORVANE_REGISTRY
// at a registry file, runs the whole device check in this process and inspects its exit status and
// collected report. The parameterised cases start from a working instrument and break one thing
// each, so that the check stops at a known step. Separate tests cover hostile file names, the
// bytes sent to the driver, the injected clock and calls that never return. The environment
// variable and DeviceHandle are shared by the whole process, so every run has to leave both as it
// found them.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
// A section header, to be written after kHeader and followed by the value lines that a case needs.
constexpr const char* kParameters =
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\r\n";

// QUORVANE_REGISTRY for one run, put back as it was afterwards.
class RegistryVariable {
 public:
  explicit RegistryVariable(const fs::path& file) {
    // The value is copied into a string before setenv() runs, because the pointer from getenv()
    // may no longer be valid after the variable changes.
    if (const char* value = std::getenv(registry::kHiveFileVariable)) saved_ = value;
    ::setenv(registry::kHiveFileVariable, file.c_str(), 1);
  }
  ~RegistryVariable() {
    // A variable that was not set is removed again instead of being left empty, since the two
    // states differ for whoever reads it next.
    if (saved_) {
      ::setenv(registry::kHiveFileVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(registry::kHiveFileVariable);
    }
  }
  // A copy would restore the variable a second time, perhaps in the middle of another run.
  RegistryVariable(const RegistryVariable&) = delete;
  RegistryVariable& operator=(const RegistryVariable&) = delete;

 private:
  // Empty when the variable was not set; a variable set to an empty string is kept as a value.
  std::optional<std::string> saved_;
};

// Ready, width 1.230 us, code 0xD, serial 48879.
SimulatedDriver::Options readyInstrument() {
  SimulatedDriver::Options options;
  options.serial = 48879;
  options.status0 = 0x68;
  options.status1 = 0x7B;
  return options;
}

struct CheckRun {
  // No case expects -1, so a status that was never filled in cannot pass for a result.
  int status = -1;
  std::string report;
  double seconds = 0;
};

// The check's clock reads `readings` in turn, when there are any; else it is the steady clock.
CheckRun runCheck(const fs::path& registryFile, const std::vector<double>& readings = {}) {
  const RegistryVariable variable(registryFile);
  CheckRun run;
  std::size_t next = 0;
  const std::function<double()> clock = readings.empty()
                                            ? std::function<double()>(quorvane::check::steadySeconds)
                                            : [&readings, &next] { return readings[std::min(next++, readings.size() - 1)]; };
  const auto started = std::chrono::steady_clock::now();
  run.status = runDeviceCheck([&run](std::string_view line) { run.report += line; }, clock);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

// Writes a registry file of its own beside the driver's, for the registry's failures.
fs::path writeRegistry(const SimulatedDriver& driver, const std::string& contents) {
  const fs::path file = driver.directory() / "other.reg";
  test_support::writeFile(file, contents);
  return file;
}

// The road the check takes: the simulated driver, and a driver of the test's own where the
// simulated one cannot give the fault.
struct Road {
  SimulatedDriver& driver;
  std::optional<ScriptedDriver> scripted;
};

struct Case {
  const char* name;
  const char* control;  // sent to the simulated driver first, unless empty
  // Breaks the road further (or not) and returns the registry file the check is to read; when
  // empty, the check reads the simulated driver's own.
  std::function<fs::path(Road&)> arrange;
  int status;
  std::vector<std::string> expected;  // each somewhere in the report
  std::vector<double> clock = {};     // what the check's clock reads, in turn, when not empty
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DeviceCheck : public testing::TestWithParam<Case> {};

TEST_P(DeviceCheck, NamesTheStepThatFailsAndItsCause) {
  const Case& c = GetParam();
  SimulatedDriver driver(readyInstrument());
  Road road{driver, std::nullopt};
  if (*c.control != '\0') driver.control(c.control);
  const fs::path registryFile = c.arrange ? c.arrange(road) : driver.registryPath();
  const CheckRun run = runCheck(registryFile, c.clock);
  std::printf("[ %s: exit status %d after %.3f s ]\n%s", c.name, run.status, run.seconds, run.report.c_str());

  EXPECT_EQ(run.status, c.status) << run.report;
  for (const std::string& text : c.expected) {
    EXPECT_NE(run.report.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << run.report;
  }
  if (c.status != 0) {
    EXPECT_NE(run.report.find("\ncause      "), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("(exit status " + std::to_string(c.status) + ")\n"), std::string::npos) << run.report;
  }
  EXPECT_EQ(quorvane::DeviceHandle, 0) << "the device is closed at the end";
}

// A driver of the test's own that answers the status command as the ready instrument does, and
// the serial-number command with `serial` (empty: not at all).
std::function<fs::path(Road&)> serialAnsweredWith(std::vector<std::uint8_t> serial) {
  return [serial](Road& road) {
    road.scripted.emplace([serial](const driver_protocol::Request& request) {
      const bool serialCommand = request.input.size() > 3 && request.input[3] == quorvane::kMinorSerialNumber;
      return std::optional(serialCommand ? serial
                                         : driver_protocol::encodeReply(0, std::vector<std::uint8_t>{0x68, 0x7B, 0, 0, 0, 0, 0, 0}));
    });
    return writeRegistry(road.driver, std::string(kHeader) + kParameters + "\"DeviceName\"=\"" +
                                          road.scripted->socketPath().string() + "\"\r\n");
  };
}

// A registry of the test's own whose DeviceName is `value` as the file writes it, with {socket} for
// the simulated driver's socket.
std::function<fs::path(Road&)> deviceNameIs(std::string value) {
  return [value](Road& road) {
    std::string line = value;
    if (const std::size_t at = line.find("{socket}"); at != std::string::npos) {
      line.replace(at, 8, road.driver.socketPath().string());
    }
    return writeRegistry(road.driver, std::string(kHeader) + kParameters + "\"DeviceName\"=" + line + "\r\n");
  };
}

// DeviceName as hex data of `kind` ("hex(7)", "hex"), holding the socket's path and `tail`.
std::function<fs::path(Road&)> socketPathAs(std::string kind, std::string tail) {
  return [kind, tail](Road& road) {
    const std::string bytes = road.driver.socketPath().string() + tail;
    return writeRegistry(road.driver, std::string(kHeader) + kParameters + "\"DeviceName\"=" + kind + ":" +
                                          hexData(bytes, kind != "hex") + "\r\n");
  };
}

const std::string kNoAnswerPanel = "panel      shows \"Not connected to USB!\" in red, width 0.000uS, code 0x0\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCheck,
    testing::Values(
        Case{"the instrument answers", "", {}, 0,
             {" (named by QUORVANE_REGISTRY): key ...\\Parameters, DeviceName = \"", "device     opened /",
              "read       status 68 7B: width 1.230uS, code 0xD, ready\n", "serial     USB s/n: 48879\n",
              "ok         the instrument answers (2 commands, "}},
        // Each command has its own bound, in the platform and in the check's wait: two slow answers
        // together take longer than one bound, and neither is given up. Each is timed on its own:
        // 0.65 s and 0.75 s by the check's clock.
        Case{"a slow instrument inside its bound", "delay 700", {}, 0,
             {"read       status 68 7B: width 1.230uS, code 0xD, ready\n", "serial     USB s/n: 48879\n",
              "ok         the instrument answers (2 commands, 700.0 ms each)\n"},
             {100.0, 100.65, 100.7, 101.45}},
        Case{"no registry file", "", [](Road& road) { return road.driver.directory() / "none.reg"; }, 3,
             {"registry   failed: ", "none.reg: no such file\n",
              "           error 2: The system cannot find the file specified.\n",
              "QUORVANE_REGISTRY names a file that does not exist",
              "the serial label's hidden tag: \"No USB connection.\""}},
        Case{"no key for the driver", "",
             [](Road& road) {
               return writeRegistry(road.driver, std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n");
             },
             3,
             {"registry   failed: no key "
              "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS in ",
              "error 2: ", "not installed"}},
        Case{"no DeviceName value", "",
             [](Road& road) {
               return writeRegistry(road.driver, std::string(kHeader) + kParameters + "\"Other\"=\"x\"\r\n");
             },
             3, {"registry   failed: no value DeviceName under ", "error 2: ", "has not registered"}},
        Case{"DeviceName is empty", "",
             [](Road& road) {
               return writeRegistry(road.driver, std::string(kHeader) + kParameters + "\"DeviceName\"=\"\"\r\n");
             },
             3,
             {"registry   failed: ", "other.reg (named by QUORVANE_REGISTRY): key ...\\Parameters: DeviceName is empty\n",
              "DeviceName names no device", "hidden tag: \"No USB connection.\""}},
        Case{"DeviceName is a DWORD", "",
             [](Road& road) {
               return writeRegistry(road.driver,
                                    std::string(kHeader) + kParameters + "\"DeviceName\"=dword:00000001\r\n");
             },
             3, {"registry   failed: ", "DeviceName is a DWORD, not a string\n", "string value (REG_SZ)"}},
        // Types the panel opens all the same are no failure: the registry line names them.
        Case{"DeviceName a multi-string holding the path", "", socketPathAs("hex(7)", std::string(2, '\0')), 0,
             {"DeviceName = \"/", "(a multi-string, not a string: the panel opens its bytes up to the first NUL as the path)\n",
              "serial     USB s/n: 48879\n"}},
        Case{"DeviceName binary data holding the path", "", socketPathAs("hex", std::string(1, '\0')), 0,
             {"(binary data, not a string: the panel opens its bytes up to the first NUL as the path)\n",
              "serial     USB s/n: 48879\n"}},
        Case{"DeviceName an expandable string without variables", "", socketPathAs("hex(2)", std::string(1, '\0')), 0,
             {"(an expandable string: the panel opens it as it stands, without expanding %VARIABLES%)\n",
              "serial     USB s/n: 48879\n"}},
        Case{"DeviceName an expandable string with a variable", "",
             [](Road& road) {
               return writeRegistry(road.driver, std::string(kHeader) + kParameters + "\"DeviceName\"=hex(2):" +
                                                     hexData("%XDG_RUNTIME_DIR%/usbiods/usbiods0", true) +
                                                     ",00,00\r\n");
             },
             4,
             {"registry   ", "DeviceName = \"%XDG_RUNTIME_DIR%/usbiods/usbiods0\" (an expandable string",
              "device     failed: cannot open %XDG_RUNTIME_DIR%/usbiods/usbiods0\n",
              "cause      DeviceName is an expandable string (REG_EXPAND_SZ) holding %VARIABLES%, which the panel does not expand"}},
        // Counted in bytes, as the panel's buffer counts: 85 euro signs are 255 bytes, and the NUL.
        Case{"DeviceName of 85 euro signs", "", deviceNameIs("\"/" + [] {
               std::string euros;
               for (int i = 0; i < 84; ++i) euros += "\xE2\x82\xAC";
               return euros + "\xE2\x82";
             }() + "\""),
             3, {"takes 256 bytes with its terminating NUL, and the panel reads it into a buffer of 255\n"}},
        // Printable UTF-8 is shown as it is; the kernel's limit for a socket address is named.
        Case{"a path with printable UTF-8", "", deviceNameIs("\"/run/caf\xC3\xA9/\xE2\x82\xAC\""), 4,
             {"DeviceName = \"/run/caf\xC3\xA9/\xE2\x82\xAC\"\n", "device     failed: cannot open \"/run/caf\xC3\xA9/\xE2\x82\xAC\"\n",
              "not running or not installed"}},
        Case{"a socket path of 108 bytes", "", deviceNameIs("\"/" + std::string(107, 's') + "\""), 4,
             {"error 3: The system cannot find the path specified.",
              "cause      the path is 108 bytes long, and a socket's path can be at most 107 (the system's limit for a socket address)"}},
        Case{"a path through a file", "", deviceNameIs("\"/dev/null/usbiods0\""), 4,
             {"error 3: The system cannot find the path specified.", "not running or not installed"}},
        Case{"a registry file that is not one", "",
             [](Road& road) { return writeRegistry(road.driver, "DeviceName=/run/usbiods0\n"); }, 3,
             {"other.reg: line 1: ", "error 1009: The configuration registry database is corrupt.",
              "registry-export format"}},
        Case{"no socket: the device is unplugged", "unplug", {}, 4,
             {"device     failed: cannot open /", "error 2: The system cannot find the file specified.",
              "the driver is not running or not installed", "hidden tag: \"No USB connection.\""}},
        Case{"the driver is not running", "",
             [](Road& road) {
               road.driver.kill();  // its socket stays behind, with nobody listening
               return road.driver.registryPath();
             },
             4, {"device     failed: cannot open /", "error 2: ", "not running"}},
        // The panel's command has no answer at its bound: its serial label turns red then too.
        Case{"the driver hangs", "fault hang", {}, 5,
             {"read       failed: no usable answer to the status command",
              "error 121: The semaphore timeout period has expired.", "does not answer within 1 s",
              kNoAnswerPanel}},
        Case{"a reply with a bad magic", "fault bad-magic", {}, 5,
             {"read       failed: ", "error 31: A device attached to the system is not functioning.",
              "not well formed"}},
        Case{"a reply of random bytes", "fault garbage", {}, 5, {"read       failed: ", "error 31: ", "not well formed"}},
        Case{"a reply shorter than the record", "fault fewer 4", {}, 5,
             {"read       failed: ", "error 13: The data is invalid.", "shorter than the 8-byte record"}},
        Case{"the driver closes without a reply", "fault close", {}, 5,
             {"read       failed: ", "error 109: The pipe has been ended.", "closed the connection"}},
        Case{"the driver refuses the command", "fault status 87", {}, 5,
             {"read       failed: ", "error 87: The parameter is incorrect.", "refuses the command"}},
        Case{"the driver refuses only the serial-number command", "",
             serialAnsweredWith(driver_protocol::encodeReply(87, {})), 6,
             {"read       status 68 7B: width 1.230uS, code 0xD, ready\n",
              "serial     failed: no usable answer to the serial-number command\n",
              "error 87: The parameter is incorrect.", "refuses the command",
              "shows \"Not connected to USB!\" in red"}},
        Case{"the serial-number command alone goes unanswered", "", serialAnsweredWith({}), 6,
             {"read       status 68 7B: width 1.230uS, code 0xD, ready\n",
              "serial     failed: no usable answer to the serial-number command\n",
              "error 121: The semaphore timeout period has expired.", "shows \"Not connected to USB!\" in red"}},
        Case{"serial number 0", "serial 0", {}, 6,
             {"read       status 68 7B", "serial     failed: the device answers with serial number 0",
              "shows \"Not connected to USB!\" in red"}}),
    [](const testing::TestParamInfo<Case>& param) {
      std::string name;
      for (const char c : std::string(param.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The registry file's name comes from the environment, and the system's words and the file's
// own text follow it into the report: none of it reaches the terminal raw.
TEST(DeviceCheckText, AHostileRegistryPathIsShownEscaped) {
  test_support::TempDir dir("qvhostile");
  // Neither file is created: the check fails at the registry step with status 3 and has to quote
  // the name in its report. The first name carries a line break and a copy of the success line,
  // the second a bell, an invalid byte and a C1 control.
  for (const std::string& name : {std::string("reg-\x1B[31mx\nok         the instrument answers"),
                                 std::string("bell\x07\xFF\xC2\x9B" "2J.reg")}) {
    SCOPED_TRACE(name);
    const CheckRun run = runCheck(dir.path() / name);
    EXPECT_EQ(run.status, 3) << run.report;
    EXPECT_EQ(run.report.find("\nok "), std::string::npos) << "no forged line";
    for (const char raw : {'\x1B', '\x07', '\xFF', '\x9B', '\r'}) {
      EXPECT_EQ(run.report.find(raw), std::string::npos) << "raw byte " << int(static_cast<unsigned char>(raw));
    }
    // Dropping the bytes would also pass the checks above, so the escaped form has to be visible.
    // Each name contains one of these two.
    EXPECT_TRUE(run.report.find("\\x1B") != std::string::npos || run.report.find("\\x07") != std::string::npos)
        << run.report;
  }
}

TEST(DeviceCheckRecords, TheCheckSendsThePanelsOwnCommandRecords) {
  SimulatedDriver driver(readyInstrument());
  // Forgets whatever the driver received earlier, so the list below holds the check's commands
  // alone.
  driver.clearRequests();
  ASSERT_EQ(runCheck(driver.registryPath()).status, 0);
  // The status command goes first, then the serial number command, which differs in its fourth
  // byte (10) and in the two data bytes (255, 255). Command records in the window's own tests have
  // the same bytes.
  const std::vector<std::vector<std::uint8_t>> expected = {{8, 18, 11, 0, 0, 0, 0, 0},
                                                           {8, 18, 11, 10, 255, 255, 0, 0}};
  EXPECT_EQ(driver.requestInputs(), expected);
}

TEST(DeviceCheckRecords, TimesTheCommandsWithTheClockItIsGiven) {
  SimulatedDriver driver(readyInstrument());
  const RegistryVariable variable(driver.registryPath());
  // With 5 ms per reading, 5.0 ms for each command comes out only if the clock is read once just
  // before and once just after it; one more reading in between would add another 5 ms.
  double now = 10.0;
  std::string report;
  // Every reading of the clock is 5 ms after the last: each command takes 5 ms by it.
  const int status = runDeviceCheck([&report](std::string_view line) { report += line; },
                                    [&now] { return now += 0.005; });
  EXPECT_EQ(status, 0);
  EXPECT_NE(report.find("ok         the instrument answers (2 commands, 5.0 ms each)\n"), std::string::npos)
      << report;
}

// Calls that never return: the registry file, or the device's path, on a file system that stops
// answering. The check gives the step up after its budget and names it; its thread is left behind.
TEST(DeviceCheckStuck, AStepThatNeverEndsIsGivenUpAndNamed) {
  struct StuckCase {
    const char* name;
    bool registryThere;  // else the device path is
    int status;
    const char* expected;
  };
  const StuckCase cases[] = {
      {"the registry file", true, 3, "registry   failed: no answer within 1.25 s\n"},
      {"the device path", false, 4, "device     failed: no answer within 1.25 s\n"},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("qvhung");
    const fs::path mountPoint = dir.path() / "hung";
    fs::create_directory(mountPoint);
    fs::path registryFile = dir.path() / "registry.reg";
    test_support::writeFile(registryFile, std::string(kHeader) + kParameters + "\"DeviceName\"=\"" +
                                              (mountPoint / "usbiods0").string() + "\"\r\n");
    test_support::HungFileSystem hung(mountPoint);
    if (!hung.mounted()) GTEST_SKIP() << "no user-space file system here: " << hung.problem();
    if (c.registryThere) registryFile = mountPoint / "registry.reg";

    const CheckRun run = runCheck(registryFile);
    std::printf("[ on a file system that stops answering, %s: exit status %d after %.3f s ]\n%s", c.name,
                run.status, run.seconds, run.report.c_str());
    EXPECT_EQ(run.status, c.status) << run.report;
    EXPECT_NE(run.report.find(c.expected), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("\ncause      "), std::string::npos) << run.report;
    EXPECT_NE(run.report.find(kNoAnswerPanel), std::string::npos) << "the panel's command has no answer:\n" << run.report;
    EXPECT_GT(hung.requestsHeld(), 0) << "the check did reach the file system";
  }
}

}  // namespace
