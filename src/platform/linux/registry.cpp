// The three registry calls over the hive file. Every open looks at the file again, so an edit (or
// an atomic replace) is seen by the next open; the parsed file is kept only while it is provably
// unchanged. An open key is a snapshot of its values.
#include <malloc.h>
#include <time.h>

#include <atomic>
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
#include "platform/linux/handle_table.h"
#include "platform/linux/registry_location.h"
#include "platform/win_api.h"

namespace {

constexpr LONG code(DWORD error) { return static_cast<LONG>(error); }

std::atomic<registry::WallClock> wallClock{registry::systemWallSeconds};

thread_local std::string lastProblem;
thread_local registry::HiveFault lastFault = registry::HiveFault::None;

// What an HKEY from RegOpenKeyExA stands for: the key's full path (for opening subkeys relative
// to it) and its values as they were when it was opened: the parsed file it came from, shared.
struct OpenKey {
  std::string path;
  std::shared_ptr<const registry::Hive> hive;
  const registry::Key* values = nullptr;  // in hive; null for a key that holds no values
};

using KeyTable = platform::HandleTable<const OpenKey>;

KeyTable& openKeys() {
  static auto* const table = new KeyTable;  // never destroyed, as the device table
  return *table;
}

HKEY toHkey(KeyTable::Handle handle) { return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(handle)); }

const char* predefinedRootName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

std::string describeFileProblem(const std::string& file, registry::HiveFileStatus status, int osError) {
  std::string problem = file + ": ";
  switch (status) {
    case registry::HiveFileStatus::NotFound:
      return problem + "no such file";
    case registry::HiveFileStatus::AccessDenied:
      return problem + "permission denied";
    case registry::HiveFileStatus::NotRegularFile:
      return problem + "not a regular file";
    case registry::HiveFileStatus::TooLarge:
      return problem + "larger than 1 MiB";
    case registry::HiveFileStatus::OutOfMemory:
      return problem + "out of memory";
    case registry::HiveFileStatus::ReadFailed:
    case registry::HiveFileStatus::Ok:
      break;
  }
  return problem + "cannot be read (" + std::string(std::strerror(osError)) + ")";
}

// The file as last parsed, kept while the file is provably the same: same device and inode, same
// size, same modification and change times to the nanosecond. A file changed so recently that a
// rewrite could leave its times as they were (registry::mayChangeUnseen) is read again every time.
class HiveCache {
 public:
  struct Loaded {
    std::shared_ptr<const registry::Hive> hive;  // null when the file failed to parse
    LONG result = ERROR_SUCCESS;
    std::string problem;  // why, when it failed
    registry::HiveFault fault = registry::HiveFault::None;
  };

  Loaded load() {
    const registry::HiveFileChoice choice = registry::currentHiveFile();
    const std::string& file = choice.file;
    registry::FileIdentity identity;
    int osError = 0;
    registry::HiveFileStatus status;
    if (choice.examined) {
      status = choice.examined->status;
      identity = choice.examined->identity;
      osError = choice.examined->osError;
    } else {
      status = registry::identifyHiveFile(file, identity, osError);
    }
    const std::lock_guard lock(mutex_);
    if (status != registry::HiveFileStatus::Ok) {
      forget();
      return {nullptr, registry::resultCodeFor(status), describeFileProblem(file, status, osError),
              faultOf(status)};
    }
    if (cached_ && cached_->file == file && cached_->identity == identity &&
        !cached_->racy) {
      return cached_->loaded;
    }

    registry::HiveFileContents contents = registry::readHiveFile(file);
    if (contents.status != registry::HiveFileStatus::Ok) {
      forget();
      return {nullptr, registry::resultCodeFor(contents.status),
              describeFileProblem(file, contents.status, contents.osError), faultOf(contents.status)};
    }
    Entry entry{file, contents.identity, changedRecently(contents.identity), contents.bytes.size(), {}};
    std::variant<registry::Hive, registry::ParseError> parsed = registry::parseHive(contents.bytes);
    contents.bytes = std::string();  // the text is not needed once parsed
    if (auto* error = std::get_if<registry::ParseError>(&parsed)) {
      entry.loaded = {nullptr, code(ERROR_BADDB),
                      file + ": line " + std::to_string(error->line) + ": " + error->message,
                      registry::HiveFault::Unusable};
    } else {
      entry.loaded = {std::make_shared<const registry::Hive>(std::move(std::get<registry::Hive>(parsed))),
                      ERROR_SUCCESS, {}};
    }
    forget();
    cached_ = std::move(entry);
    return cached_->loaded;
  }

 private:
  struct Entry {
    std::string file;
    registry::FileIdentity identity;
    bool racy = false;
    std::size_t fileBytes = 0;
    Loaded loaded;
  };

  static registry::HiveFault faultOf(registry::HiveFileStatus status) {
    return status == registry::HiveFileStatus::NotFound ? registry::HiveFault::Missing
                                                        : registry::HiveFault::Unusable;
  }

  static bool changedRecently(const registry::FileIdentity& identity) {
    return registry::mayChangeUnseen(identity.changedSeconds, wallClock.load()());
  }

  // Drops the parsed file. A large one leaves many freed blocks that malloc keeps for itself;
  // handing them back keeps the panel's memory where it was before the file grew.
  void forget() {
    if (!cached_) return;
    const bool large = cached_->fileBytes > kLargeFileBytes;
    cached_.reset();
    if (large) ::malloc_trim(0);
  }

  static constexpr std::size_t kLargeFileBytes = 64 * 1024;
  std::mutex mutex_;
  std::optional<Entry> cached_;
};

HiveCache& hiveCache() {
  static auto* const cache = new HiveCache;
  return *cache;
}

// The hive as it is now, parsed. On failure returns the result code and records why.
std::variant<std::shared_ptr<const registry::Hive>, LONG> loadHive() {
  HiveCache::Loaded loaded = hiveCache().load();
  if (!loaded.hive) {
    lastProblem = std::move(loaded.problem);
    lastFault = loaded.fault;
    return loaded.result;
  }
  return std::move(loaded.hive);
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

// What a key path names in a parsed file. The panel opens the same key of the same file ten times a
// second, so the last answer is kept (per thread) instead of folding and comparing the path's parts
// again. It holds the file it came from only weakly: a replaced file's memory goes at once, and a
// new file can never take the old one's place unnoticed.
struct KeyLookup {
  std::weak_ptr<const registry::Hive> hive;
  std::string path;
  std::string canonical;
  bool exists = false;
  const registry::Key* values = nullptr;
};

const KeyLookup& lookUpKey(const std::shared_ptr<const registry::Hive>& hive, const std::string& path) {
  thread_local KeyLookup last;
  const bool sameHive = !last.hive.owner_before(hive) && !hive.owner_before(last.hive);
  if (sameHive && last.path == path) return last;
  KeyLookup fresh;
  fresh.hive = hive;
  fresh.path = path;
  if (const std::optional<std::string> canonical = registry::canonicalKeyPath(path)) {
    fresh.canonical = *canonical;
    fresh.exists = hive->keyExists(*canonical);
    fresh.values = fresh.exists ? hive->findKey(*canonical) : nullptr;
  }
  last = std::move(fresh);
  return last;
}

LONG openKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  lastFault = registry::HiveFault::None;
  if (phkResult == nullptr) return code(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;

  std::string path;
  if (const char* root = predefinedRootName(hKey)) {
    path = root;
  } else if (const std::shared_ptr<const OpenKey> parent = openKeys().find(KeyTable::numberOf(hKey))) {
    path = parent->path;
  } else {
    return code(ERROR_INVALID_HANDLE);
  }
  if (lpSubKey != nullptr && *lpSubKey != '\0') {
    path += '\\';
    path += lpSubKey;
  }
  auto loaded = loadHive();
  if (const LONG* failed = std::get_if<LONG>(&loaded)) return *failed;
  std::shared_ptr<const registry::Hive> hive = std::move(std::get<std::shared_ptr<const registry::Hive>>(loaded));
  const KeyLookup& found = lookUpKey(hive, path);
  if (!found.exists) {
    lastProblem = "no key " + path;
    return code(ERROR_FILE_NOT_FOUND);
  }

  const registry::Key* values = found.values;
  const KeyTable::Handle handle =
      openKeys().add(std::make_shared<const OpenKey>(OpenKey{found.canonical, std::move(hive), values}));
  if (handle == 0) return code(ERROR_NOT_ENOUGH_MEMORY);
  *phkResult = toHkey(handle);
  lastProblem.clear();
  return ERROR_SUCCESS;
}

LONG queryValue(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                LPDWORD lpcbData) {
  lastFault = registry::HiveFault::None;
  const char* root = predefinedRootName(hKey);
  std::shared_ptr<const OpenKey> key = root != nullptr ? nullptr : openKeys().find(KeyTable::numberOf(hKey));
  if (root == nullptr && !key) return code(ERROR_INVALID_HANDLE);
  if (lpReserved != nullptr) return code(ERROR_INVALID_PARAMETER);
  if (lpData != nullptr && lpcbData == nullptr) return code(ERROR_INVALID_PARAMETER);
  if (root != nullptr) {
    // A predefined root is never opened through the table: read its own values from the file now.
    auto loaded = loadHive();
    if (const LONG* failed = std::get_if<LONG>(&loaded)) return *failed;
    std::shared_ptr<const registry::Hive> hive = std::move(std::get<std::shared_ptr<const registry::Hive>>(loaded));
    const registry::Key* values = hive->findKey(root);
    key = std::make_shared<const OpenKey>(OpenKey{root, std::move(hive), values});
  }

  const std::string_view name = lpValueName == nullptr ? "" : lpValueName;
  const registry::Value* value = key->values == nullptr ? nullptr : key->values->findValue(name);
  if (value == nullptr) {
    lastProblem = "no value \"" + std::string(name) + "\" in " + key->path;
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
std::int64_t systemWallSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}
WallClock setHiveWallClock(WallClock clock) { return wallClock.exchange(clock); }
std::string lastHiveProblem() { return lastProblem; }
HiveFault lastHiveFault() { return lastFault; }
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
    return openKeys().remove(KeyTable::numberOf(hKey)) ? ERROR_SUCCESS : code(ERROR_INVALID_HANDLE);
  } catch (...) {
    return code(ERROR_GEN_FAILURE);
  }
}
