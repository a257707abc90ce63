// Programmable stand-ins for the registry and device calls, linked in place of the real ones so
// the device link's failure paths can be driven one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_api.h"

namespace fake {

struct DeviceIoCall {
  std::intptr_t handle = 0;
  DWORD controlCode = 0;
  std::vector<std::uint8_t> input;
  DWORD outputSize = 0;
  bool overlapped = false;
};

struct Platform {
  // Registry: the DeviceName value's bytes, or nothing when the value is missing.
  std::optional<std::string> deviceName;
  LONG openResult = ERROR_SUCCESS;
  std::vector<std::string> openedSubKeys;
  std::vector<DWORD> querySizes;
  int keysClosed = 0;
  int keysOpen = 0;

  // Device: what CreateFileA does with a path (default: fail).
  std::function<HANDLE(const std::string& path)> createFile;
  std::vector<std::string> createdPaths;
  std::vector<DWORD> createAccess, createShare, createDisposition, createFlags;
  BOOL ioResult = TRUE;
  std::vector<std::uint8_t> replyData;  // copied into the output buffer on success
  // What the driver says it returned; by default the whole output buffer (replyData padded with zeros).
  std::optional<DWORD> bytesReturned;
  std::vector<DeviceIoCall> ioCalls;
  std::vector<std::intptr_t> closedHandles;

  // Run first thing in RegOpenKeyExA and DeviceIoControl, before anything is recorded: a test
  // blocks in them, as in a file system or a driver that stops answering.
  std::function<void()> beforeRegistryOpen;
  std::function<void()> beforeDeviceIo;
  // Run in DeviceIoControl once its call is recorded, before it replies, with the command record
  // it was given: a driver that treats commands differently (stalls on some of them).
  std::function<void(const std::vector<std::uint8_t>& input)> beforeReply;
};

// The one fake platform of the test process; reset() before each test.
Platform& platform();
void reset();

}  // namespace fake
