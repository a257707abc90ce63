// The status cycle's device commands against fake registry and device calls: the open's steps, the
// command records, and the close at the end of every command.
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "command_harness.h"
#include "device_link/open_failure_text.h"
#include "fake_platform.h"

using namespace quorvane;

namespace {

// Runs the device commands with the registry, open, exchange and close calls served by one shared
// fake, which records what it is asked and answers as each test sets it up. A test arranges the
// fake, runs a command through the harness or an observer, then compares the recorded calls, the
// label tag, the reply and the global DeviceHandle and DevicePath. The fake and those globals
// outlive a test, so they are reset before each one, and again before each case of a table.
HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A registry string is stored with its terminating NUL, which counts in its size: "/run/usbiods0"
// has 13 characters and is looked up as 14 bytes.
std::string registryText(const std::string& path) { return path + '\0'; }

class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    DeviceHandle = 0;
    DevicePath.clear();
  }
  // Makes the lookup and the open succeed. The exchange is left to the fake's defaults, so a test
  // that needs a particular reply sets replyData itself.
  void plugDevice(std::intptr_t handle = 48) {
    platform.deviceName = registryText("/run/usbiods0");
    platform.createFile = [handle](const std::string&) { return handleOf(handle); };
  }
  // Bound once per test, before SetUp runs, and still used after later resets: fake::reset() has
  // to restore this same object, not replace it.
  fake::Platform& platform = fake::platform();
  CommandHarness cycle;
};

TEST_F(DeviceCommandsTest, OpenAsksForTheDriverKeyAndOpensThePathUpToItsNul) {
  plugDevice();
  cycle.commands.OpenUSB2();

  EXPECT_EQ(platform.openedSubKeys,
            std::vector<std::string>{"System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\"});
  ASSERT_EQ(platform.createdPaths, std::vector<std::string>{"/run/usbiods0"});
  EXPECT_EQ(platform.createAccess[0], GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(platform.createShare[0], FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(platform.createDisposition[0], static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(platform.createFlags[0], 0u);
  EXPECT_EQ(DeviceHandle, 48);
  EXPECT_EQ(cycle.tag, "");
  EXPECT_EQ(DevicePath.size(), 255u) << "the path keeps the lookup's untrimmed buffer";
}

TEST_F(DeviceCommandsTest, OpenFailuresLeaveNoHandleAndADiagnostic) {
  struct Case {
    const char* name;
    // nullopt means the value is absent, while registryText("") is a value that exists and holds
    // just the NUL.
    std::optional<std::string> value;
    bool deviceAnswers;
    bool expectOpenAttempt;
    // Read only when an open is expected, so the other cases can leave it null.
    const char* expectedPath;
  };
  // An empty string is still a successful lookup, so the open is tried with "" and fails there.
  // The 300-character path needs 301 bytes, does not fit the buffer, and ends the command before
  // any open.
  const Case cases[] = {
      {"no registry value", std::nullopt, true, false, nullptr},
      {"empty string value", registryText(""), false, true, ""},
      {"path longer than the buffer", registryText(std::string(300, 'p')), true, false, nullptr},
      {"device unplugged", registryText("/run/usbiods0"), false, true, "/run/usbiods0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    DeviceHandle = 0;
    platform.deviceName = c.value;
    if (c.deviceAnswers) {
      // Set in the cases where no open should happen: a mistaken attempt would then succeed and
      // show up as handle 48 and a created path.
      platform.createFile = [](const std::string&) { return handleOf(48); };
    }
    cycle.commands.OpenUSB2();

    EXPECT_EQ(cycle.tagHistory.front(), "") << "the tag is cleared first";
    EXPECT_EQ(cycle.tag, "No USB connection.");
    EXPECT_EQ(DevicePath, "Device Not Found!");
    // Zero and negative values both mean no handle here, since OpenUSB2 runs alone. The tests that
    // run a whole command expect exactly 0.
    EXPECT_LE(DeviceHandle, 0);
    if (c.expectOpenAttempt) {
      EXPECT_EQ(platform.createdPaths, std::vector<std::string>{c.expectedPath});
    } else {
      EXPECT_TRUE(platform.createdPaths.empty());
    }
    // The harness lives through the whole table, so without this the front of the history would
    // stay the first case's tag.
    cycle.tagHistory.clear();
  }
}

TEST_F(DeviceCommandsTest, AFailureRaisedInsideTheOpenBecomesTheDiagnostic) {
  platform.deviceName = registryText("/run/usbiods0");
  platform.createFile = [](const std::string&) -> HANDLE {
    throw std::system_error(5, std::system_category());
  };
  cycle.commands.ReadUSB();

  // The system's wording varies, so the expected text is built from the same message; the next
  // check pins the fixed prefix and the number literally.
  EXPECT_EQ(cycle.tag, openFailureText(5, std::system_category().message(5)));
  EXPECT_EQ(cycle.tag.rfind("OpenDevice() ERROR # 5 : ", 0), 0u) << cycle.tag;
  EXPECT_EQ(DeviceHandle, 0);
  EXPECT_EQ(cycle.commands.Reply, USBReply{});
  EXPECT_TRUE(platform.ioCalls.empty());
  EXPECT_TRUE(platform.closedHandles.empty());
}

TEST_F(DeviceCommandsTest, AnyOtherRaisedFailureIsCaughtToo) {
  platform.deviceName = registryText("/run/usbiods0");
  // A plain runtime_error carries no error code, so the diagnostic shows number 0.
  platform.createFile = [](const std::string&) -> HANDLE { throw std::runtime_error("driver fault"); };
  cycle.commands.OpenUSB2();
  EXPECT_EQ(cycle.tag, "OpenDevice() ERROR # 0 : driver fault");
}

TEST(OpenFailureText, PutsASpaceInTheSignPositionOfANonNegativeNumber) {
  EXPECT_EQ(openFailureText(5, "Access is denied."), "OpenDevice() ERROR # 5 : Access is denied.");
  EXPECT_EQ(openFailureText(0, "x"), "OpenDevice() ERROR # 0 : x");
  EXPECT_EQ(openFailureText(-2147024891, "y"), "OpenDevice() ERROR #-2147024891 : y");
}

// The packet persists across commands. The serial command sets bytes 4 and 5 to 255, and the
// second read resets byte 3 to 0 but still sends both 255s. The write then carries 0x12 from
// DataLow in byte 4 beside the remaining 255.
TEST_F(DeviceCommandsTest, CommandsSendTheirRecordsAndKeepTheDataBytesBetweenCommands) {
  plugDevice();
  cycle.commands.ReadUSB();
  cycle.commands.GetSerialNumber();
  cycle.commands.ReadUSB();
  cycle.commands.Packet.DataLow = 0x12;
  cycle.commands.WriteUSB();

  ASSERT_EQ(platform.ioCalls.size(), 4u);
  EXPECT_EQ(platform.ioCalls[0].input, (std::vector<std::uint8_t>{8, 18, 11, 0, 0, 0, 0, 0}));
  EXPECT_EQ(platform.ioCalls[1].input, (std::vector<std::uint8_t>{8, 18, 11, 10, 255, 255, 0, 0}));
  EXPECT_EQ(platform.ioCalls[2].input, (std::vector<std::uint8_t>{8, 18, 11, 0, 255, 255, 0, 0}));
  EXPECT_EQ(platform.ioCalls[3].input, (std::vector<std::uint8_t>{8, 18, 10, 10, 0x12, 255, 0, 0}));
  EXPECT_EQ(platform.closedHandles, (std::vector<std::intptr_t>{48, 48, 48, 48}));
  EXPECT_EQ(DeviceHandle, 0);
}

TEST_F(DeviceCommandsTest, ReadAndSerialKeepTheReplyButWriteDiscardsIt) {
  plugDevice();
  platform.replyData = {0x87, 0x65, 1, 2, 3, 4, 5, 6};
  cycle.commands.ReadUSB();
  EXPECT_EQ(cycle.commands.Reply.Bytes, (std::array<std::uint8_t, 8>{0x87, 0x65, 1, 2, 3, 4, 5, 6}));

  platform.replyData = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  cycle.commands.WriteUSB();
  EXPECT_EQ(cycle.commands.Reply.Bytes[0], 0x87) << "the write's reply is discarded";

  platform.replyData = {0x7B, 0, 0, 0, 0, 0, 0, 0};
  cycle.commands.GetSerialNumber();
  EXPECT_EQ(cycle.commands.Reply.Bytes[0], 0x7B);
}

TEST_F(DeviceCommandsTest, TheSerialDisplayRunsWhileTheDeviceIsStillOpen) {
  plugDevice();
  platform.replyData = {0x7B, 0, 0, 0, 0, 0, 0, 0};
  cycle.commands.GetSerialNumber();

  // The display is called from inside GetSerialNumber, after the exchange and before the close, so
  // it still sees handle 48.
  EXPECT_EQ(cycle.handleWhileDisplaying, std::vector<std::int32_t>{48});
  ASSERT_EQ(cycle.repliesDisplayed.size(), 1u);
  EXPECT_EQ(cycle.repliesDisplayed[0].Bytes[0], 0x7B);
  EXPECT_EQ(DeviceHandle, 0);
}

// Both commands end with DeviceHandle at 0 without a close call. Only the serial command has a
// display step, hence one displayed reply from two commands.
TEST_F(DeviceCommandsTest, AFailedOpenIsNotPassedToCloseHandle) {
  platform.deviceName = registryText("/run/usbiods0");  // createFile unset: the open fails
  cycle.commands.ReadUSB();
  cycle.commands.GetSerialNumber();
  EXPECT_EQ(DeviceHandle, 0);
  EXPECT_TRUE(platform.closedHandles.empty());
  EXPECT_TRUE(platform.ioCalls.empty());
  EXPECT_EQ(cycle.commands.Reply, USBReply{});
  EXPECT_EQ(cycle.repliesDisplayed.size(), 1u) << "the display still runs, with zeros";
}

}  // namespace

// What the commands tell an observer that reports their road (the check): each stage as it
// begins, and what the lookup, the open and the exchange left, in order, and no stage not reached.
class RoadRecorder final : public DeviceLinkObserver {
 public:
  // Constructed before road, so the constructor must not call back into this observer: the string
  // would not exist yet.
  DeviceCommands commands{*this};
  std::string road;

  void setSerialLabelTag(std::string_view) override {}
  void DisplaySerialNumber(const USBReply&) override {}
  void stageBegins(CommandStage stage) override {
    road += stage == CommandStage::Lookup ? "lookup " : stage == CommandStage::Open ? "open " : "exchange ";
  }
  void lookedUp(const RegistryLookup& lookup) override {
    // The key and query numbers are system error codes, with 0 for success: 2 is not found and 234
    // is more data than the buffer holds. In the latter case the size is still the full 301 bytes,
    // but no path is kept.
    road += "[key " + std::to_string(lookup.keyOpened) + ", query " + std::to_string(lookup.queried) + ", " +
            std::to_string(lookup.valueSize) + " bytes, " + (lookup.text.empty() ? "no path" : "a path") + "] ";
  }
  void opened(DWORD error) override { road += "[opened " + std::to_string(error) + "] "; }
  // Ends the road without a trailing space, unlike the earlier stages, so the expected strings of
  // roads that stop sooner end in one. The reply byte prints in decimal: 0x68 appears as 104.
  void exchanged(DWORD error, const USBReply& reply) override {
    road += "[exchanged " + std::to_string(error) + ", " + std::to_string(reply.Bytes[0]) + "]";
  }
};

TEST_F(DeviceCommandsTest, AnObserverHearsEachStageOfTheRoadAndWhatItLeft) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* road;
  };
  const Case cases[] = {
      {"no registry value", [] { fake::platform().deviceName.reset(); }, "lookup [key 0, query 2, 0 bytes, no path] "},
      {"a value longer than the buffer", [] { fake::platform().deviceName = registryText(std::string(300, 'p')); },
       "lookup [key 0, query 234, 301 bytes, no path] "},
      {"an open that fails",
       [] {
         fake::platform().createFile = [](const std::string&) {
           SetLastError(ERROR_PATH_NOT_FOUND);
           return INVALID_HANDLE_VALUE;
         };
       },
       "lookup [key 0, query 0, 14 bytes, a path] open [opened 3] "},
      {"an exchange that fails",
       [] {
         fake::platform().ioResult = FALSE;
         // The failing exchange reports its cause through the last error, so it is set just before
         // the call returns FALSE; 31 is ERROR_GEN_FAILURE.
         fake::platform().beforeDeviceIo = [] { SetLastError(ERROR_GEN_FAILURE); };
       },
       "lookup [key 0, query 0, 14 bytes, a path] open [opened 0] exchange [exchanged 31, 0]"},
      {"the device answers", [] { fake::platform().replyData = {0x68, 0x7B}; },
       "lookup [key 0, query 0, 14 bytes, a path] open [opened 0] exchange [exchanged 0, 104]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    DeviceHandle = 0;
    // Starts each case from a working device, and arrange then changes one part of it. Arranging
    // before the reset or the plugging would lose the change.
    plugDevice();
    c.arrange();
    RoadRecorder recorder;
    recorder.commands.ReadUSB();
    EXPECT_EQ(recorder.road, c.road);
    EXPECT_EQ(DeviceHandle, 0);
  }
}
