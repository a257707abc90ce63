// Feeds arbitrary bytes to the hive-file parser. A parsed hive must answer lookups of whatever
// paths and names the input itself mentions, and a rejected one must say which line broke it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::variant<registry::Hive, registry::ParseError> parsed = registry::parseHive(bytes);

  if (const auto* error = std::get_if<registry::ParseError>(&parsed)) {
    // Every line number is within the input (a line needs at least one byte, except line 1).
    if (error->message.empty() || error->line > size + 1) std::abort();
    return 0;
  }

  const registry::Hive& hive = std::get<registry::Hive>(parsed);
  for (const registry::Key* key : hive.keysInOrder()) {
    if (hive.findKey(key->path()) != key || !hive.keyExists(key->path())) std::abort();
    if (!hive.keyExists(key->path() + "\\")) std::abort();
    for (const registry::Value* value : key->valuesInOrder()) {
      if (key->findValue(registry::foldCase(value->name)) != value) std::abort();
    }
  }
  // Arbitrary slices of the input as key paths and value names must be harmless.
  const std::string_view half = bytes.substr(0, size / 2);
  (void)hive.keyExists(half);
  if (const registry::Key* key = hive.findKey(half)) (void)key->findValue(bytes.substr(size / 2));
  (void)hive.keyExists("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\");
  return 0;
}
