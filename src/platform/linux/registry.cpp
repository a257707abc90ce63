// The three registry calls over the hive file. Every open re-reads and re-parses the file, so an
// edit (or an atomic replace) is seen by the next open; an open key is a snapshot of its values.
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/registry_file.h"
#include "platform/linux/registry_location.h"
#include "platform/win_api.h"

namespace {

constexpr LONG code(DWORD error) { return static_cast<LONG>(error); }

thread_local std::string lastProblem;

// What an HKEY from RegOpenKeyExA stands for: the key's full path (for opening subkeys relative
// to it) and its values as they were when it was opened.
struct OpenKey {
  std::string path;
  registry::Key values;
};

// Handles are numbers from a counter, never reused, looked up in this table: a stale, closed or
// made-up HKEY is rejected instead of being dereferenced.
class OpenKeyTable {
 public:
  HKEY add(std::shared_ptr<const OpenKey> key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::uintptr_t id = nextId_;
    while (id == 0 || isPredefinedValue(id) || live_.count(id) != 0) ++id;
    nextId_ = id + 1;
    live_.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);
  }

  std::shared_ptr<const OpenKey> find(HKEY handle) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == live_.end() ? nullptr : it->second;
  }

  bool remove(HKEY handle) {
    std::shared_ptr<const OpenKey> released;  // freed outside the lock
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == live_.end()) return false;
    released = std::move(it->second);
    live_.erase(it);
    return true;
  }

 private:
  static bool isPredefinedValue(std::uintptr_t id) { return id >= 0x80000000u && id <= 0x800000FFu; }

  mutable std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<const OpenKey>> live_;
  std::uintptr_t nextId_ = 0x1000;
};

OpenKeyTable& openKeys() {
  static OpenKeyTable table;
  return table;
}

const char* predefinedRootName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

// Reads and parses the hive file now. On failure returns the result code and records why.
std::variant<registry::Hive, LONG> loadHive() {
  const std::filesystem::path file = registry::hiveFilePath();
  registry::HiveFileContents contents = registry::readHiveFile(file);
  if (contents.status != registry::HiveFileStatus::Ok) {
    lastProblem = file.string() + ": ";
    switch (contents.status) {
      case registry::HiveFileStatus::NotFound:
        lastProblem += "no such file";
        break;
      case registry::HiveFileStatus::AccessDenied:
        lastProblem += "permission denied";
        break;
      case registry::HiveFileStatus::NotRegularFile:
        lastProblem += "not a regular file";
        break;
      case registry::HiveFileStatus::TooLarge:
        lastProblem += "larger than 1 MiB";
        break;
      case registry::HiveFileStatus::OutOfMemory:
        lastProblem += "out of memory";
        break;
      case registry::HiveFileStatus::ReadFailed:
      case registry::HiveFileStatus::Ok:
        lastProblem += "cannot be read (" + std::string(std::strerror(contents.osError)) + ")";
        break;
    }
    return registry::resultCodeFor(contents.status);
  }
  std::variant<registry::Hive, registry::ParseError> parsed = registry::parseHive(contents.bytes);
  if (auto* error = std::get_if<registry::ParseError>(&parsed)) {
    lastProblem = file.string() + ": line " + std::to_string(error->line) + ": " + error->message;
    return code(ERROR_BADDB);
  }
  return std::move(std::get<registry::Hive>(parsed));
}

// String data always comes back terminated, even when hex data in the file left the terminator
// out, so a caller may rely on the NUL (a REG_MULTI_SZ list on its double NUL).
std::vector<std::uint8_t> dataAsReturned(const registry::Value& value) {
  std::vector<std::uint8_t> data = value.data;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    if (data.empty() || data.back() != 0) data.push_back(0);
  } else if (value.type == REG_MULTI_SZ) {
    if (data.empty() || data.back() != 0) data.push_back(0);
    if (data.size() >= 2 && data[data.size() - 2] != 0) data.push_back(0);
  }
  return data;
}

LONG openKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (phkResult == nullptr) return code(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;

  std::string path;
  if (const char* root = predefinedRootName(hKey)) {
    path = root;
  } else if (const std::shared_ptr<const OpenKey> parent = openKeys().find(hKey)) {
    path = parent->path;
  } else {
    return code(ERROR_INVALID_HANDLE);
  }
  if (lpSubKey != nullptr && *lpSubKey != '\0') {
    path += '\\';
    path += lpSubKey;
  }
  const std::optional<std::string> canonical = registry::canonicalKeyPath(path);

  std::variant<registry::Hive, LONG> loaded = loadHive();
  if (const LONG* failed = std::get_if<LONG>(&loaded)) return *failed;
  const registry::Hive& hive = std::get<registry::Hive>(loaded);
  if (!canonical || !hive.keyExists(*canonical)) {
    lastProblem = "no key " + path;
    return code(ERROR_FILE_NOT_FOUND);
  }

  auto opened = std::make_shared<OpenKey>(OpenKey{*canonical, registry::Key(*canonical)});
  if (const registry::Key* declared = hive.findKey(*canonical)) opened->values = *declared;
  *phkResult = openKeys().add(std::move(opened));
  lastProblem.clear();
  return ERROR_SUCCESS;
}

LONG queryValue(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                LPDWORD lpcbData) {
  const char* root = predefinedRootName(hKey);
  std::shared_ptr<const OpenKey> key = root != nullptr ? nullptr : openKeys().find(hKey);
  if (root == nullptr && !key) return code(ERROR_INVALID_HANDLE);
  if (lpReserved != nullptr) return code(ERROR_INVALID_PARAMETER);
  if (lpData != nullptr && lpcbData == nullptr) return code(ERROR_INVALID_PARAMETER);
  if (root != nullptr) {
    // A predefined root is never opened through the table: read its own values from the file now.
    std::variant<registry::Hive, LONG> loaded = loadHive();
    if (const LONG* failed = std::get_if<LONG>(&loaded)) return *failed;
    auto snapshot = std::make_shared<OpenKey>(OpenKey{root, registry::Key(root)});
    if (const registry::Key* declared = std::get<registry::Hive>(loaded).findKey(root)) snapshot->values = *declared;
    key = std::move(snapshot);
  }

  const registry::Value* value = key->values.findValue(lpValueName == nullptr ? "" : lpValueName);
  if (value == nullptr) {
    lastProblem = "no value \"" + std::string(lpValueName == nullptr ? "" : lpValueName) + "\" in " + key->path;
    return code(ERROR_FILE_NOT_FOUND);
  }
  const std::vector<std::uint8_t> data = dataAsReturned(*value);
  const auto required = static_cast<DWORD>(data.size());  // at most a few MiB: bounded by the file cap

  if (lpType != nullptr) *lpType = value->type;
  if (lpData == nullptr) {
    if (lpcbData != nullptr) *lpcbData = required;
    lastProblem.clear();
    return ERROR_SUCCESS;
  }
  if (required > *lpcbData) {
    *lpcbData = required;
    return code(ERROR_MORE_DATA);
  }
  if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
  *lpcbData = required;
  lastProblem.clear();
  return ERROR_SUCCESS;
}

}  // namespace

namespace registry {
std::string lastHiveProblem() { return lastProblem; }
}  // namespace registry

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, PHKEY phkResult) {
  try {
    return openKey(hKey, lpSubKey, phkResult);
  } catch (const std::bad_alloc&) {
    lastProblem.clear();
    return code(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return code(ERROR_GEN_FAILURE);
  }
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  try {
    return queryValue(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
  } catch (const std::bad_alloc&) {
    return code(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return code(ERROR_GEN_FAILURE);
  }
}

LONG RegCloseKey(HKEY hKey) {
  try {
    if (hKey == nullptr) return code(ERROR_INVALID_HANDLE);
    if (predefinedRootName(hKey) != nullptr) return ERROR_SUCCESS;
    return openKeys().remove(hKey) ? ERROR_SUCCESS : code(ERROR_INVALID_HANDLE);
  } catch (...) {
    return code(ERROR_GEN_FAILURE);
  }
}
