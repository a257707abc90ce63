// usbiods-wdm-ctl: sends test requests to the usbiods-wdm test driver, in order, and prints the
// answers of those that read.
//   usbiods-wdm-ctl REQUEST...   each one of: status HH HH | serial N | unplug | plug | clear
//                                | state | records | mode steady|changing|hang
// Several in one start, as in "status 68 7B serial 48879 plug": where Windows programs run under an
// emulator, each start costs a second. Nothing is sent unless the whole line reads right.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_control.h"

namespace {

// Owns the test device's handle.
class TestDevice {
 public:
  // A failed open leaves INVALID_HANDLE_VALUE, so check open() before send(). The share flags let
  // other programs hold the device open at the same time.
  TestDevice()
      : handle_(CreateFileA(USBIODS_TEST_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  // A copy would close the same handle a second time.
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;
  ~TestDevice() {
    if (open()) CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Waits until the driver answers, as the handle is not overlapped; without an OVERLAPPED,
  // Windows requires the address of `returned` even though the count is not used.
  bool send(USBIODS_TEST_REQUEST request, void* output = nullptr, DWORD outputSize = 0) {
    DWORD returned = 0;
    return DeviceIoControl(handle_, USBIODS_TEST_CODE, &request, sizeof request, output, outputSize,
                           &returned, nullptr) != FALSE;
  }

 private:
  HANDLE handle_;
};

// Accepts text only if at least one digit was read and nothing follows the number: in base 16 "7G"
// stops at the G and fails, and "1FF" reads as 511 and fails a maximum of 0xFF. value is written
// even when the result is false.
bool parseNumber(const char* text, int base, unsigned long maximum, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, base);
  return end != text && *end == '\0' && value <= maximum;
}

// Returns the exit status for a bad command line, 2, so that main can tell it from a failed device
// call, 1.
int usage() {
  std::fprintf(stderr,
               "usage: usbiods-wdm-ctl REQUEST...\n"
               "  REQUEST: status HH HH | serial N | unplug | plug | clear | state | records\n"
               "           | mode steady|changing|hang\n");
  return 2;
}

void printState(const USBIODS_TEST_STATE& state) {
  std::printf("opens=%u closes=%u commands=%u plugged=%u serial=%u status=%02X %02X mode=%u held=%u\n",
              state.opens, state.closes, state.commands, state.plugged, state.serial, state.status0,
              state.status1, state.mode, state.held);
}

void printRecords(const USBIODS_TEST_STATE& state) {
  // recordCount comes from the driver; the second bound keeps the index inside the array whatever
  // it says.
  for (std::uint32_t i = 0; i < state.recordCount && i < USBIODS_MAX_RECORDS; ++i) {
    const USBIODS_COMMAND_RECORD& r = state.records[i];
    std::printf("code=%08X in=%u out=%u status=%08X bytes=", r.controlCode, r.inputLength,
                r.outputLength, r.status);
    // Prints all 8 stored bytes, so a 3-byte input shows five zero bytes after it; `in=` gives the
    // length that was sent.
    for (std::size_t b = 0; b < sizeof r.input; ++b) std::printf("%02X", r.input[b]);
    std::printf("\n");
  }
}

// Keeps the word as typed because `state` and `records` send the same operation and differ only in
// what is printed.
struct Request {
  std::string command;
  USBIODS_TEST_REQUEST request{};
};

// Reads one request at argv[i], moving i past it; false when none reads there.
bool parseRequest(int argc, char** argv, int& i, Request& parsed) {
  const std::string command = argv[i];
  // For "status 68 7B" at i = 1, argc is 4 and left is 2. Each branch tests left before it touches
  // argv[i + 1], and a bad argument falls through to the final else.
  const int left = argc - i - 1;  // arguments after the command's name
  USBIODS_TEST_REQUEST& request = parsed.request;
  unsigned long first = 0;
  unsigned long second = 0;
  int used = 0;
  if (command == "status" && left >= 2 && parseNumber(argv[i + 1], 16, 0xFF, first) &&
      parseNumber(argv[i + 2], 16, 0xFF, second)) {
    request.operation = USBIODS_TEST_SET_STATUS;
    request.status0 = static_cast<std::uint8_t>(first);
    request.status1 = static_cast<std::uint8_t>(second);
    used = 2;
  } else if (command == "serial" && left >= 1 && parseNumber(argv[i + 1], 10, 0xFFFFFFFFul, first)) {
    request.operation = USBIODS_TEST_SET_SERIAL;
    request.serial = static_cast<std::uint32_t>(first);
    used = 1;
  } else if (command == "unplug" || command == "plug") {
    request.operation = USBIODS_TEST_SET_PLUGGED;
    request.plugged = command == "plug" ? 1u : 0u;
  } else if (command == "mode" && left >= 1 &&
             (std::strcmp(argv[i + 1], "steady") == 0 || std::strcmp(argv[i + 1], "changing") == 0 ||
              std::strcmp(argv[i + 1], "hang") == 0)) {
    request.operation = USBIODS_TEST_SET_MODE;
    // `steady` is the mode with no flag set. Each word replaces the whole mode, so changing and
    // hang cannot be combined from here.
    request.mode = std::strcmp(argv[i + 1], "changing") == 0 ? USBIODS_MODE_CHANGING
                   : std::strcmp(argv[i + 1], "hang") == 0  ? USBIODS_MODE_HANG
                                                             : 0u;
    used = 1;
  } else if (command == "clear") {
    request.operation = USBIODS_TEST_CLEAR;
  } else if (command == "state" || command == "records") {
    request.operation = USBIODS_TEST_READ_STATE;
  } else {
    return false;
  }
  parsed.command = command;
  // Moves past the name and its arguments: "status 68 7B" takes i from 1 to 4. On failure i is
  // left alone.
  i += 1 + used;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::vector<Request> requests;
  // The loop has no step of its own; parseRequest moves i.
  for (int i = 1; i < argc;) {
    Request parsed;
    if (!parseRequest(argc, argv, i, parsed)) return usage();
    requests.push_back(parsed);
  }

  TestDevice device;
  if (!device.open()) {
    std::fprintf(stderr, "usbiods-wdm-ctl: cannot open %s (error %lu): is the driver started?\n",
                 USBIODS_TEST_DEVICE_PATH, GetLastError());
    return 1;
  }
  for (const Request& r : requests) {
    if (r.request.operation != USBIODS_TEST_READ_STATE) {
      if (!device.send(r.request)) {
        std::fprintf(stderr, "usbiods-wdm-ctl: %s failed (error %lu)\n", r.command.c_str(), GetLastError());
        // Stops at the first failure; the requests sent before it stay in effect.
        return 1;
      }
      continue;
    }
    // One buffer serves every read. The driver refuses a smaller one and fills all of it on
    // success, so nothing of an earlier read remains.
    static USBIODS_TEST_STATE state{};
    if (!device.send(r.request, &state, sizeof state)) {
      std::fprintf(stderr, "usbiods-wdm-ctl: reading the state failed (error %lu)\n", GetLastError());
      return 1;
    }
    if (r.command == "state") {
      printState(state);
    } else {
      printRecords(state);
    }
  }
  return 0;
}
