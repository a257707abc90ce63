// The status cycle without any window: a recording panel and fake device calls, so every front
// end's shared tick logic tests in microseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "status/status_cycle.h"

using namespace quorvane;

namespace {

class RecordingPanel final : public StatusPanel {
 public:
  std::string width, code, warmingCaption = "Warming up...", serial = "Checking for USB...";
  bool powerOff = false, warming = false;
  SerialTextColor serialColor = SerialTextColor::ButtonText;

  void setWidthText(const std::string& text) override { width = text; }
  void setWidthCodeText(const std::string& text) override { code = text; }
  void setPowerOffVisible(bool visible) override { powerOff = visible; }
  void setWarmingUpVisible(bool visible) override { warming = visible; }
  std::string warmingUpCaption() const override { return warmingCaption; }
  void setWarmingUpCaption(const std::string& text) override { warmingCaption = text; }
  void setSerialNumberText(const std::string& text, SerialTextColor color) override {
    serial = text;
    serialColor = color;
  }
  std::string decimalSeparator() const override { return ","; }
};

class Window : public DeviceCommands {
 public:
  Window() : cycle(*this, panel, [this] { return now; }) {}
  RecordingPanel panel;
  double now = 500.0;
  StatusCycle cycle;

 protected:
  void setSerialLabelTag(std::string_view) override {}
  void DisplaySerialNumber() override { cycle.DisplaySerialNumber(Reply); }
};

class StatusCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    platform.deviceName = std::string("/dev/sim\0", 9);
    platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
  }
  void reply(std::vector<std::uint8_t> bytes) { platform.replyData = std::move(bytes); }
  fake::Platform& platform = fake::platform();
  Window window;
};

TEST_F(StatusCycleTest, EveryTenthTickReadsTheSerialNumberBeforeThePorts) {
  reply({0x00, 0x7B, 0, 0, 0, 0, 0, 0});  // the same bytes answer both commands
  for (int i = 0; i < 20; ++i) window.cycle.tmrUpdate_Timer();
  std::vector<int> minors;
  for (const fake::DeviceIoCall& call : platform.ioCalls) minors.push_back(call.input[3]);
  std::vector<int> expected(9, 0);
  expected.insert(expected.end(), {10, 0});
  expected.insert(expected.end(), 9, 0);
  expected.insert(expected.end(), {10, 0});
  EXPECT_EQ(minors, expected);
  EXPECT_EQ(window.cycle.TickCounter, 0);
  EXPECT_EQ(window.panel.serial, "USB s/n: 31488");
  EXPECT_EQ(window.panel.width, "1,230uS") << "the panel's decimal separator";
}

TEST_F(StatusCycleTest, WarmUpCountsDownAndPowerOffResetsIt) {
  reply({0x80, 0x05});
  window.cycle.tmrUpdate_Timer();
  EXPECT_TRUE(window.panel.warming);
  EXPECT_EQ(window.panel.warmingCaption, "Warming up... 86");
  window.now += 40.2;
  window.cycle.tmrUpdate_Timer();
  EXPECT_EQ(window.panel.warmingCaption, "Warming up... 45");

  reply({0x90, 0x05});
  window.cycle.tmrUpdate_Timer();
  EXPECT_TRUE(window.panel.powerOff);
  EXPECT_FALSE(window.panel.warming);
  EXPECT_EQ(window.cycle.WarmUpStart, 0.0);

  reply({0x80, 0x05});
  window.now += 100;
  window.cycle.tmrUpdate_Timer();
  EXPECT_FALSE(window.panel.powerOff);
  EXPECT_EQ(window.panel.warmingCaption, "Warming up... 86");
}

TEST_F(StatusCycleTest, NoDeviceShowsZerosAndTheSerialLabelInRed) {
  platform.createFile = nullptr;  // every open fails
  for (int i = 0; i < 10; ++i) window.cycle.tmrUpdate_Timer();
  EXPECT_EQ(window.panel.width, "0,000uS");
  EXPECT_EQ(window.panel.code, "0x0");
  EXPECT_FALSE(window.panel.powerOff);
  EXPECT_FALSE(window.panel.warming);
  EXPECT_EQ(window.panel.serial, "Not connected to USB!");
  EXPECT_EQ(window.panel.serialColor, SerialTextColor::Red);
  EXPECT_TRUE(platform.ioCalls.empty());
}

}  // namespace
