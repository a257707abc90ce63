// Writing the hive file: a Hive back to registry-export text, and the one edit the simulated
// driver makes (publishing its device path), done as an atomic replace so a reader re-reading the
// file ten times a second sees either the old file or the new one, never half of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/registry_file.h"

namespace registry {

struct SerialiseError {
  std::string message;
};

// The hive as "Windows Registry Editor Version 5.00" text in UTF-8 with LF line ends; keys and
// values in their original order. parseHive of the result gives back an equal Hive. Fails only
// for what the format cannot carry: a line feed or NUL in a key path or value name, or string
// data that needs hex(N) form (an embedded NUL or line feed) but is not valid UTF-8.
std::variant<std::string, SerialiseError> serialiseHive(const Hive& hive);

// Replaces `file` with `contents`: a temporary file in the same directory, fsync, rename over the
// target, fsync of the directory. Keeps the mode of an existing file (0644 for a new one) and
// writes through a symbolic link to its target. Returns "" on success, else a one-line error.
std::string replaceFileAtomically(const std::filesystem::path& file, std::string_view contents);

// Sets a string value (REG_SZ) in the hive file, creating the file (and the key) if missing and keeping
// every other key and value; replaces the file atomically. Refuses (without touching the file) when the
// existing file does not parse. Returns an empty string on success, otherwise a one-line error text.
// Comments and formatting of the old file are not kept: it is rewritten as serialiseHive writes it.
std::string setStringValue(const std::filesystem::path& hiveFile, std::string_view fullKeyPath,
                           std::string_view valueName, std::string_view text);

}  // namespace registry
