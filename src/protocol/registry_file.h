// The registry hive as a text file in registry-export (.reg) format: the model and its parser.
//
// Pure: bytes in, a Hive or a ParseError out; no file I/O. The registry stand-in
// (platform/linux/registry.cpp) parses the file when it has changed, the writer (registry_writer.h)
// serialises a Hive back, and the fuzzer feeds the parser garbage. docs/registry-file.md describes the accepted format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace registry {

// Value types as Windows numbers them (the REG_* constants of win_api.h), kept here so the parser
// does not depend on the Windows header.
inline constexpr std::uint32_t kTypeString = 1;          // REG_SZ
inline constexpr std::uint32_t kTypeExpandString = 2;    // REG_EXPAND_SZ
inline constexpr std::uint32_t kTypeBinary = 3;          // REG_BINARY
inline constexpr std::uint32_t kTypeDword = 4;           // REG_DWORD
inline constexpr std::uint32_t kTypeMultiString = 7;     // REG_MULTI_SZ

// Largest hive file we read or parse. Everything else (keys, values, line length) is bounded by it.
inline constexpr std::size_t kMaxHiveBytes = std::size_t{1} << 20;

// A named value. String types hold 8-bit text with their NULs, exactly as the ANSI query returns
// them ("abc" is the four bytes a b c NUL); a DWORD holds its four bytes little-endian.
struct Value {
  std::string name;  // as written; "" is the key's default value (@ in the file)
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;

  friend bool operator==(const Value&, const Value&) = default;
};

// One key with its values. Value names compare case-insensitively (ASCII folding); values keep the
// order in which they first appeared so a rewritten file reads like the original.
class Key {
 public:
  explicit Key(std::string path);

  // The full path as first written, e.g. "HKEY_LOCAL_MACHINE\Software\X" (no trailing backslash).
  const std::string& path() const { return path_; }

  const Value* findValue(std::string_view name) const;
  // Adds the value, or replaces the one of the same name (keeping its place in the order).
  void setValue(Value value);
  bool removeValue(std::string_view name);
  std::vector<const Value*> valuesInOrder() const;

  // Same path (exactly) and the same set of values; order is not compared.
  friend bool operator==(const Key& a, const Key& b);

 private:
  struct Slot {
    Value value;
    std::uint64_t order = 0;
  };
  std::string path_;
  std::map<std::string, Slot, std::less<>> values_;  // by case-folded name
  std::uint64_t nextOrder_ = 0;
};

// The keys of a hive, all under full paths that start with a predefined root name.
class Hive {
 public:
  // Lookups take any spelling of the path (case-insensitive, one trailing backslash allowed);
  // a malformed path (unknown root, empty component such as "A\\B") is simply not found.

  // The key if it was declared by a [section] of its own.
  const Key* findKey(std::string_view path) const;
  // True for a declared key, for a key implied by a deeper declared key ("A\B" exists when only
  // "A\B\C" is declared), and for every predefined root.
  bool keyExists(std::string_view path) const;

  // The key, declared now if it was not (keeping the spelling given); nullptr for a malformed path.
  Key* ensureKey(std::string_view path);
  // Removes the key and every key below it, as a [-KEY] section does.
  void removeKeyTree(std::string_view path);

  std::vector<const Key*> keysInOrder() const;
  std::size_t keyCount() const { return keys_.size(); }

  friend bool operator==(const Hive& a, const Hive& b);

 private:
  struct Slot {
    Key key;
    std::uint64_t order = 0;
  };
  std::map<std::string, Slot, std::less<>> keys_;  // by case-folded path
  std::uint64_t nextOrder_ = 0;
};

struct ParseError {
  std::size_t line = 0;  // 1-based; 0 when the whole input is refused (too large)
  std::string message;
};

// Parses a whole hive file. Any error makes the whole file invalid: nothing of it is used.
std::variant<Hive, ParseError> parseHive(std::string_view bytes);

// Key paths -------------------------------------------------------------------------------------

// ASCII case folding, the comparison used for key and value names.
std::string foldCase(std::string_view text);

// The path without its one optional trailing backslash, or nullopt when it is not a key path: the
// first component must be a predefined root name (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
// HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG, any case) and no component may be empty.
std::optional<std::string> canonicalKeyPath(std::string_view path);

// Text encodings -------------------------------------------------------------------------------

// UTF-16LE to UTF-8. Returns nullopt for an odd byte count or an unpaired surrogate.
std::optional<std::string> utf16LeToUtf8(std::string_view utf16le);
// UTF-8 to UTF-16LE. Returns nullopt for anything that is not well-formed UTF-8 (overlong forms,
// surrogates, truncated sequences, code points above U+10FFFF).
std::optional<std::string> utf8ToUtf16Le(std::string_view utf8);

}  // namespace registry
