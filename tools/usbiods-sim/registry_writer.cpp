/*
 * Updates one string value in a registry hive text file. setStringValue() reads and parses the
 * existing file, changes the value in memory, turns the whole hive back into text with
 * serialiseHive() and hands that to replaceFileAtomically(). The file is replaced only after every
 * earlier step has succeeded, so a parse or serialise error leaves it as it was. In
 * setStringValue() and replaceFileAtomically() failures come back as text, and an empty string
 * means success.
 */
#include "registry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/linux/registry_location.h"

namespace registry {
namespace {

constexpr std::size_t kHexLineWidth = 76;  // wrap long hex data the way regedit does, near 80 columns

// The format is line-based, so neither character may appear in a name or path. The explicit length
// 2 keeps the NUL in the search set.
bool hasLineFeedOrNul(std::string_view text) { return text.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos; }

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Plain "text" form for a REG_SZ: one terminating NUL, none inside, no line feed.
bool fitsQuotedForm(const Value& value) {
  // Whatever fails these tests is written in another form, for a string as hex.
  if (value.type != kTypeString || value.data.empty() || value.data.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < value.data.size(); ++i) {
    if (value.data[i] == 0 || value.data[i] == '\n') return false;
  }
  return true;
}

void appendHexBytes(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Counts what already stands on the line, such as the value name; when there is no line feed,
  // rfind() + 1 wraps to 0 and all of out counts.
  std::size_t column = out.size() - std::min(out.size(), out.rfind('\n') + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
    column += 2;
    if (i + 1 == bytes.size()) break;
    out.push_back(',');
    ++column;
    // A continuation line starts at 2 and gains 3 a byte, so it breaks after 25 bytes at column
    // 77.
    if (column >= kHexLineWidth) {
      out += "\\\n  ";
      column = 2;
    }
  }
}

std::string hexType(std::uint32_t type) {
  // Room for the longest result, hex(ffffffff): with its NUL, 15 bytes.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(type));
  return buffer;
}

// Returns null on success or a fixed message. On failure out may already hold the name and the
// equals sign, so the caller has to drop it.
const char* appendValue(std::string& out, const Value& value) {
  if (hasLineFeedOrNul(value.name)) return "a value name contains a line feed or NUL";
  if (value.name.empty()) {
    out.push_back('@');
  } else {
    appendQuoted(out, value.name);
  }
  out.push_back('=');

  const std::string_view bytes(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  if (fitsQuotedForm(value)) {
    // The terminating NUL is implied by the quotes and left out.
    appendQuoted(out, bytes.substr(0, bytes.size() - 1));
  } else if (value.type == kTypeDword && value.data.size() == 4) {
    char buffer[16];
    // The bytes are little-endian: 2C 01 00 00 becomes dword:0000012c. Each is widened before the
    // shift so the top byte cannot run into a sign bit.
    const std::uint32_t number = static_cast<std::uint32_t>(value.data[0]) | (static_cast<std::uint32_t>(value.data[1]) << 8) |
                                 (static_cast<std::uint32_t>(value.data[2]) << 16) |
                                 (static_cast<std::uint32_t>(value.data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(number));
    out += buffer;
  } else if (value.type == kTypeString || value.type == kTypeExpandString || value.type == kTypeMultiString) {
    // A version-5 file carries string data in hex as UTF-16LE.
    const std::optional<std::string> utf16 = utf8ToUtf16Le(bytes);
    if (!utf16) return "string data that needs hex form is not valid UTF-8";
    out += hexType(value.type);
    appendHexBytes(out, *utf16);
  } else {
    out += value.type == kTypeBinary ? std::string("hex:") : hexType(value.type);
    appendHexBytes(out, bytes);
  }
  out.push_back('\n');
  return nullptr;
}

std::string errnoText(const char* what, int osError) {
  return std::string(what) + ": " + std::strerror(osError);
}

bool writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take only part of the data, so the loop goes on with the rest.
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::variant<std::string, SerialiseError> serialiseHive(const Hive& hive) {
  std::string out = "Windows Registry Editor Version 5.00\n";
  for (const Key* key : hive.keysInOrder()) {
    if (hasLineFeedOrNul(key->path())) return SerialiseError{"a key path contains a line feed or NUL"};
    out += "\n[";
    out += key->path();
    out += "]\n";
    for (const Value* value : key->valuesInOrder()) {
      if (const char* problem = appendValue(out, *value)) {
        return SerialiseError{std::string(problem) + " (key " + key->path() + ")"};
      }
    }
  }
  return out;
}

std::string replaceFileAtomically(const std::filesystem::path& file, std::string_view contents) {
  std::error_code ec;
  std::filesystem::path target = file;
  // rename() would replace the link itself, so the file it points to becomes the target; a
  // dangling link is an error.
  if (std::filesystem::is_symlink(file, ec)) {
    target = std::filesystem::canonical(file, ec);
    if (ec) return file.string() + ": cannot resolve the symbolic link: " + ec.message();
  }
  mode_t mode = 0644;
  struct stat existing {};
  // An existing file keeps its permission bits; the mask drops the file type.
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  // Same directory as the target, because rename() cannot cross filesystems.
  std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errnoText(("cannot create a temporary file in " + directory.string()).c_str(), errno);

  const char* failedStep = nullptr;
  int failedErrno = 0;
  // mkostemp() creates the file as 0600, so the mode is set explicitly. Data is synced before the
  // rename, or a crash could leave the new name on incomplete contents.
  if (::fchmod(fd, mode) != 0) {
    failedStep = "fchmod";
  } else if (!writeAll(fd, contents)) {
    failedStep = "write";
  } else if (::fsync(fd) != 0) {
    failedStep = "fsync";
  }
  // Taken before close() can overwrite errno.
  if (failedStep != nullptr) failedErrno = errno;
  if (::close(fd) != 0 && failedStep == nullptr) {
    failedStep = "close";
    failedErrno = errno;
  }
  if (failedStep == nullptr && ::rename(temporary.c_str(), target.c_str()) != 0) {
    failedStep = "rename";
    failedErrno = errno;
  }
  if (failedStep != nullptr) {
    ::unlink(temporary.c_str());
    return errnoText((target.string() + ": " + failedStep).c_str(), failedErrno);
  }

  // Make the rename itself durable; the file is already in place, so a failure here is not reported.
  const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return {};
}

std::string setStringValue(const std::filesystem::path& hiveFile, std::string_view fullKeyPath,
                           std::string_view valueName, std::string_view text) {
  try {
    const std::optional<std::string> keyPath = canonicalKeyPath(fullKeyPath);
    if (!keyPath) return "not a key path: \"" + std::string(fullKeyPath) + "\"";
    if (text.find('\0') != std::string_view::npos) return "a string value cannot contain a NUL";

    // Stays empty when the file does not exist yet, which is no error; any other read failure
    // stops the update.
    Hive hive;
    HiveFileContents existing = readHiveFile(hiveFile);
    if (existing.status == HiveFileStatus::Ok) {
      std::variant<Hive, ParseError> parsed = parseHive(existing.bytes);
      if (const auto* error = std::get_if<ParseError>(&parsed)) {
        return hiveFile.string() + ": line " + std::to_string(error->line) + ": " + error->message +
               " (file left unchanged)";
      }
      hive = std::move(std::get<Hive>(parsed));
    } else if (existing.status != HiveFileStatus::NotFound) {
      const std::string reason = existing.osError != 0 ? std::strerror(existing.osError)
                                 : existing.status == HiveFileStatus::TooLarge ? "larger than 1 MiB"
                                                                               : "not a regular file";
      return hiveFile.string() + ": cannot read the existing file: " + reason;
    }

    Key* key = hive.ensureKey(*keyPath);
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // "ab" is stored as 61 62 00 and later written in quotes without the 00.
    data.push_back(0);
    key->setValue(Value{std::string(valueName), kTypeString, std::move(data)});

    std::variant<std::string, SerialiseError> serialised = serialiseHive(hive);
    if (const auto* error = std::get_if<SerialiseError>(&serialised)) return error->message;
    return replaceFileAtomically(hiveFile, std::get<std::string>(serialised));
  } catch (const std::exception& e) {
    return std::string("cannot update the registry file: ") + e.what();
  }
}

}  // namespace registry
