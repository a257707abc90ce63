// usbiods-wdm-ctl: sends one test request to the usbiods-wdm test driver and prints its answer.
//   usbiods-wdm-ctl status HH HH | serial N | unplug | plug | clear | state | records
//                   | mode steady|changing|hang
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_control.h"

namespace {

// Owns the test device's handle.
class TestDevice {
 public:
  TestDevice()
      : handle_(CreateFileA(USBIODS_TEST_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;
  ~TestDevice() {
    if (open()) CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

  bool send(USBIODS_TEST_REQUEST request, void* output = nullptr, DWORD outputSize = 0) {
    DWORD returned = 0;
    return DeviceIoControl(handle_, USBIODS_TEST_CODE, &request, sizeof request, output, outputSize,
                           &returned, nullptr) != FALSE;
  }

 private:
  HANDLE handle_;
};

bool parseNumber(const char* text, int base, unsigned long maximum, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, base);
  return end != text && *end == '\0' && value <= maximum;
}

int usage() {
  std::fprintf(stderr,
               "usage: usbiods-wdm-ctl status HH HH | serial N | unplug | plug | clear | state | records\n"
               "                       | mode steady|changing|hang\n");
  return 2;
}

void printState(const USBIODS_TEST_STATE& state) {
  std::printf("opens=%u closes=%u commands=%u plugged=%u serial=%u status=%02X %02X mode=%u held=%u\n",
              state.opens, state.closes, state.commands, state.plugged, state.serial, state.status0,
              state.status1, state.mode, state.held);
}

void printRecords(const USBIODS_TEST_STATE& state) {
  for (std::uint32_t i = 0; i < state.recordCount && i < USBIODS_MAX_RECORDS; ++i) {
    const USBIODS_COMMAND_RECORD& r = state.records[i];
    std::printf("code=%08X in=%u out=%u status=%08X bytes=", r.controlCode, r.inputLength,
                r.outputLength, r.status);
    for (std::size_t b = 0; b < sizeof r.input; ++b) std::printf("%02X", r.input[b]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  USBIODS_TEST_REQUEST request{};
  unsigned long first = 0;
  unsigned long second = 0;
  if (command == "status" && argc == 4 && parseNumber(argv[2], 16, 0xFF, first) &&
      parseNumber(argv[3], 16, 0xFF, second)) {
    request.operation = USBIODS_TEST_SET_STATUS;
    request.status0 = static_cast<std::uint8_t>(first);
    request.status1 = static_cast<std::uint8_t>(second);
  } else if (command == "serial" && argc == 3 && parseNumber(argv[2], 10, 0xFFFFFFFFul, first)) {
    request.operation = USBIODS_TEST_SET_SERIAL;
    request.serial = static_cast<std::uint32_t>(first);
  } else if ((command == "unplug" || command == "plug") && argc == 2) {
    request.operation = USBIODS_TEST_SET_PLUGGED;
    request.plugged = command == "plug" ? 1u : 0u;
  } else if (command == "mode" && argc == 3 &&
             (std::strcmp(argv[2], "steady") == 0 || std::strcmp(argv[2], "changing") == 0 ||
              std::strcmp(argv[2], "hang") == 0)) {
    request.operation = USBIODS_TEST_SET_MODE;
    request.mode = std::strcmp(argv[2], "changing") == 0 ? USBIODS_MODE_CHANGING
                   : std::strcmp(argv[2], "hang") == 0  ? USBIODS_MODE_HANG
                                                         : 0u;
  } else if (command == "clear" && argc == 2) {
    request.operation = USBIODS_TEST_CLEAR;
  } else if ((command == "state" || command == "records") && argc == 2) {
    request.operation = USBIODS_TEST_READ_STATE;
  } else {
    return usage();
  }

  TestDevice device;
  if (!device.open()) {
    std::fprintf(stderr, "usbiods-wdm-ctl: cannot open %s (error %lu): is the driver started?\n",
                 USBIODS_TEST_DEVICE_PATH, GetLastError());
    return 1;
  }
  if (request.operation != USBIODS_TEST_READ_STATE) {
    if (!device.send(request)) {
      std::fprintf(stderr, "usbiods-wdm-ctl: %s failed (error %lu)\n", command.c_str(), GetLastError());
      return 1;
    }
    return 0;
  }
  static USBIODS_TEST_STATE state{};
  if (!device.send(request, &state, sizeof state)) {
    std::fprintf(stderr, "usbiods-wdm-ctl: reading the state failed (error %lu)\n", GetLastError());
    return 1;
  }
  if (command == "state") {
    printState(state);
  } else {
    printRecords(state);
  }
  return 0;
}
