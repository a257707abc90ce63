/*
 * Replaces the Win32 registry, device and last-error calls with versions that read their results
 * from one shared Platform object and log there what they were asked. A test fills in that object
 * first, runs the code under test, then reads the logs back. The key handed out by a successful
 * RegOpenKeyExA is the one the query and close calls accept. The last-error code lives apart from
 * the Platform, one per thread, and changes only through SetLastError.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {
Platform instance;
HKEY const kOpenKey = reinterpret_cast<HKEY>(std::uintptr_t{0x5150});
thread_local DWORD lastError = 0;
}  // namespace

Platform& platform() { return instance; }

// Assigning a fresh Platform drops the logs, the scripted results and the hooks together;
// lastError is not part of it and keeps its value.
void reset() { instance = Platform{}; }

}  // namespace fake

using fake::platform;

LONG RegOpenKeyExA(HKEY, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (platform().beforeRegistryOpen) platform().beforeRegistryOpen();
  platform().openedSubKeys.emplace_back(lpSubKey != nullptr ? lpSubKey : "");
  if (platform().openResult != ERROR_SUCCESS) {
    *phkResult = nullptr;
    return platform().openResult;
  }
  // Only a successful open counts, and RegCloseKey takes it back, so keysOpen returns to 0 once
  // each opened key is closed.
  ++platform().keysOpen;
  *phkResult = fake::kOpenKey;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  // Logged before the checks, so a refused query leaves its buffer size too.
  platform().querySizes.push_back(*lpcbData);
  if (hKey != fake::kOpenKey) {
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  if (std::string(lpValueName) != "DeviceName" || !platform().deviceName) {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  const std::string& data = *platform().deviceName;
  if (lpType != nullptr) {
    *lpType = REG_SZ;
  }
  // A value that exactly fills the buffer fits: 255 bytes into 255 are copied, while 256 leave the
  // buffer untouched and report 256 as the size needed.
  if (data.size() > *lpcbData) {
    *lpcbData = static_cast<DWORD>(data.size());
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  std::memcpy(lpData, data.data(), data.size());
  *lpcbData = static_cast<DWORD>(data.size());
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey != fake::kOpenKey) {
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  ++platform().keysClosed;
  --platform().keysOpen;
  return ERROR_SUCCESS;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE) {
  platform().createdPaths.emplace_back(lpFileName);
  platform().createAccess.push_back(dwDesiredAccess);
  platform().createShare.push_back(dwShareMode);
  platform().createDisposition.push_back(dwCreationDisposition);
  platform().createFlags.push_back(dwFlagsAndAttributes);
  if (!platform().createFile) {
    return INVALID_HANDLE_VALUE;
  }
  return platform().createFile(lpFileName);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
  if (platform().beforeDeviceIo) platform().beforeDeviceIo();
  fake::DeviceIoCall call;
  call.handle = reinterpret_cast<std::intptr_t>(hDevice);
  call.controlCode = dwIoControlCode;
  const auto* in = static_cast<const std::uint8_t*>(lpInBuffer);
  // Copied, so the log keeps the bytes of this call even if the caller reuses its buffer.
  call.input.assign(in, in + nInBufferSize);
  call.outputSize = nOutBufferSize;
  call.overlapped = lpOverlapped != nullptr;
  // Logged before ioResult is looked at, so failed calls appear in ioCalls as well.
  platform().ioCalls.push_back(call);
  if (platform().beforeReply) platform().beforeReply(call.input);
  if (platform().ioResult == FALSE) {
    return FALSE;
  }
  // Bounded by both sizes: 12 reply bytes into an 8-byte buffer copy 8, and 2 reply bytes write
  // just the first 2.
  const std::size_t n = std::min<std::size_t>(platform().replyData.size(), nOutBufferSize);
  if (n > 0) {
    std::memcpy(lpOutBuffer, platform().replyData.data(), n);
  }
  if (lpBytesReturned != nullptr) {
    *lpBytesReturned = platform().bytesReturned.value_or(nOutBufferSize);
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  platform().closedHandles.push_back(reinterpret_cast<std::intptr_t>(hObject));
  return TRUE;
}

DWORD GetLastError() { return fake::lastError; }
void SetLastError(DWORD dwErrCode) { fake::lastError = dwErrCode; }
