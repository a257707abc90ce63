// Writing the hive: serialise/parse round trips, and setStringValue on real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "file_contents.h"
#include "temp_dir.h"
#include "protocol/registry_file.h"
#include "registry_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Written without a trailing backslash, so the same text serves as a lookup key and, between
// brackets, as a key line of the file.
constexpr const char* kParams = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters";

using test_support::TempDir;

using test_support::readFile;
using test_support::writeFile;

// Appends the one zero byte that ends string data in a hive: sz("x") is 78 00 and sz("") is a
// single 00, which is not the same as empty data.
Bytes sz(std::string_view text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// Adds no terminator, so a test can place zeros itself or leave them out. Text with zeros inside
// has to come as a string_view with an explicit length, since a plain literal would stop at the
// first one.
Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A parse error is recorded as a non-fatal failure and an empty hive returned, because gtest's
// ASSERT macros need a function returning void. The caller therefore runs on and may report
// follow-up failures.
registry::Hive parseOk(std::string_view text) {
  std::variant<registry::Hive, registry::ParseError> parsed = registry::parseHive(text);
  if (const auto* error = std::get_if<registry::ParseError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << error->message << "\n" << text;
    return {};
  }
  // The variant has two alternatives and the error was ruled out above, so this get finds a hive.
  return std::get<registry::Hive>(std::move(parsed));
}

std::string serialiseOk(const registry::Hive& hive) {
  std::variant<std::string, registry::SerialiseError> text = registry::serialiseHive(hive);
  if (const auto* error = std::get_if<registry::SerialiseError>(&text)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<std::string>(text);
}

// Lists paths in the hive's own order, so tests can check order separately from operator== and see
// the two lists when they differ.
std::vector<std::string> keyOrder(const registry::Hive& hive) {
  std::vector<std::string> paths;
  for (const registry::Key* key : hive.keysInOrder()) paths.push_back(key->path());
  return paths;
}

// The key is created before the values are set, so an empty list still yields a hive with one
// empty key.
registry::Hive hiveWith(const std::vector<registry::Value>& values, const char* path = "HKEY_USERS\\K") {
  registry::Hive hive;
  registry::Key* key = hive.ensureKey(path);
  for (const registry::Value& value : values) key->setValue(value);
  return hive;
}

struct RoundTripCase {
  const char* label;
  // A function rather than a finished hive: it runs inside the test body, so a failure that
  // parseOk records belongs to the test that is running.
  std::function<registry::Hive()> make;
};

// gtest finds this overload by argument-dependent lookup and prints the label in place of the
// struct's raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Equality, key order and text are checked separately. The second serialisation must reproduce the
// first byte for byte, so writing a file again without changes leaves the same text.
TEST_P(RoundTrip, ParseOfSerialiseGivesTheSameHive) {
  const registry::Hive hive = GetParam().make();
  const std::string text = serialiseOk(hive);
  const registry::Hive reparsed = parseOk(text);
  EXPECT_TRUE(reparsed == hive) << text;
  EXPECT_EQ(keyOrder(reparsed), keyOrder(hive));
  EXPECT_EQ(serialiseOk(reparsed), text) << "serialising is stable";
}

// The keys stand out of alphabetical order (Z before A) and two roots are mixed, so a writer that
// sorted or grouped them would fail the order check. The last key also follows another key line
// with no blank line between.
const std::string kEveryForm =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Z]\r\n"
    "@=\"default\"\r\n"
    "\"s\"=\"C:\\\\x \\\"y\\\"\"\r\n"
    "\"d\"=dword:0000002a\r\n"
    "\"b\"=hex:de,ad,be,ef\r\n"
    "\"e\"=hex(2):25,00,50,00,25,00,00,00\r\n"
    "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"q\"=hex(b):01,02,03,04,05,06,07,08\r\n"
    "\r\n[HKEY_CURRENT_USER\\A]\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"x\"=\"1\"\r\n";

const RoundTripCase kRoundTrips[] = {
    {"EveryFormFromAFile", [] { return parseOk(kEveryForm); }},
    {"EmptyHive", [] { return registry::Hive{}; }},
    {"EmptyKeysKeepOrder",
     [] {
       registry::Hive hive;
       // Neither alphabetical nor parent first: M\N comes before M, so creating the child must not
       // fix the parent's place in a way that the text then loses.
       for (const char* path : {"HKEY_USERS\\Z", "HKEY_USERS\\A", "HKEY_USERS\\M\\N", "HKEY_USERS\\M"}) hive.ensureKey(path);
       return hive;
     }},
    {"QuotesAndBackslashes",
     [] { return hiveWith({{"na\"me\\", registry::kTypeString, sz("\\\\.\\USBIODS0 \"q\" \\")}}); }},
    {"DefaultValueAndEmptyString", [] { return hiveWith({{"", registry::kTypeString, sz("")}, {"e", registry::kTypeString, sz("")}}); }},
    {"StringWithCarriageReturns", [] { return hiveWith({{"v", registry::kTypeString, sz("a\rb\r")}}); }},
    {"StringWithLineFeed", [] { return hiveWith({{"v", registry::kTypeString, sz("line1\nline2")}}); }},
    {"StringWithEmbeddedNul", [] { return hiveWith({{"v", registry::kTypeString, raw(std::string_view("a\0b\0", 4))}}); }},
    {"StringWithoutTerminator", [] { return hiveWith({{"v", registry::kTypeString, raw("abc")}}); }},
    {"StringEmptyData", [] { return hiveWith({{"v", registry::kTypeString, {}}}); }},
    {"StringEightBitNotUtf8", [] { return hiveWith({{"v", registry::kTypeString, sz("caf\xE9")}}); }},
    {"NonAsciiNamesAndText",
     [] { return hiveWith({{"Größe", registry::kTypeExpandString, sz("%ÜBER%\xF0\x9F\x98\x80")}}, "HKEY_USERS\\Schlüssel"); }},
    {"MultiString", [] { return hiveWith({{"v", registry::kTypeMultiString, raw(std::string_view("a\0bc\0\0", 6))}}); }},
    {"DwordOfOddSize", [] { return hiveWith({{"v", registry::kTypeDword, Bytes{1, 2, 3}}}); }},
    {"UnusualType", [] { return hiveWith({{"v", 0x12345678u, Bytes{9}}, {"n", 0, {}}}); }},
    {"LongBinaryWraps",
     [] {
       Bytes data(1000);
       // The cast keeps the low eight bits, so the bytes run 0, 7, ... 252 and then 3, as 37 * 7 =
       // 259. Since 7 is odd, 256 different values pass before the pattern repeats, and a lost or
       // swapped stretch shows.
       for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
       return hiveWith({{"a value with a rather long name indeed", registry::kTypeBinary, data}});
     }},
    {"KeyNameWithBracketsAndSpaces", [] { return hiveWith({{"v", registry::kTypeString, sz("x")}}, "HKEY_USERS\\ [a]] b "); }},
};

// The label becomes part of the test's name, so a new label must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Registry, RoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& param) { return std::string(param.param.label); });

TEST(RegistrySerialise, WrapsHexLinesLikeRegedit) {
  // 300 bytes take about 900 characters as two digits and a comma apiece, far more than one line
  // of 80 can hold.
  const std::string text = serialiseOk(hiveWith({{"v", registry::kTypeBinary, Bytes(300, 0xab)}}));
  std::istringstream lines(text);
  std::string line;
  int continued = 0;
  while (std::getline(lines, line)) {
    // getline has removed the line feed, but the continuation backslash is still there and counts
    // towards the 80.
    EXPECT_LE(line.size(), 80u) << line;
    if (!line.empty() && line.back() == '\\') {
      ++continued;
      EXPECT_EQ(line.substr(line.size() - 2), ",\\") << "a break comes after a comma";
    }
  }
  // Without this the test would also pass on output with no continuation at all.
  EXPECT_GT(continued, 0);
}

// Line feeds and zeros are refused here in names, while the round trips above carry them in string
// data. Likewise the byte E9 is accepted in a plain string but not in an expandable one, which
// must be converted to UTF-16 first.
TEST(RegistrySerialise, RefusesWhatTheFormatCannotCarry) {
  const registry::Hive cases[] = {
      hiveWith({{"new\nline", registry::kTypeString, sz("x")}}),
      hiveWith({{std::string("nul\0", 4), registry::kTypeString, sz("x")}}),
      hiveWith({{"v", registry::kTypeExpandString, sz("caf\xE9")}}),  // needs hex(2), which is UTF-16
      hiveWith({}, "HKEY_USERS\\new\nline"),
  };
  for (const registry::Hive& hive : cases) {
    EXPECT_TRUE(std::holds_alternative<registry::SerialiseError>(registry::serialiseHive(hive)));
  }
}

class SetStringValue : public testing::Test {
 protected:
  TempDir dir_;
  // Declared after dir_ because its initialiser uses it, and members are initialised in that
  // order. Nothing creates the file here, so a test starts without a hive unless it writes one.
  fs::path hive_ = dir_.path() / "registry.reg";

  // The result points into the hive passed in, so that hive must outlive it. A missing key and a
  // missing value both give null.
  const registry::Value* valueIn(const registry::Hive& hive, const char* key, const char* name) {
    const registry::Key* found = hive.findKey(key);
    return found == nullptr ? nullptr : found->findValue(name);
  }
};

TEST_F(SetStringValue, CreatesTheFileAndKey) {
  // An empty string means success; on failure the returned text is the error message.
  ASSERT_EQ(registry::setStringValue(hive_, kParams, "DeviceName", "/run/usbiods/usbiods0"), "");
  const std::string text = readFile(hive_);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  const registry::Hive hive = parseOk(text);
  const registry::Value* value = valueIn(hive, kParams, "DeviceName");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, registry::kTypeString);
  EXPECT_EQ(value->data, sz("/run/usbiods/usbiods0"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(SetStringValue, UpdatesTheValueAndKeepsEverythingElse) {
  // A UTF-16 export from Windows, with comments and other keys; the value's name differs in case.
  const std::string original = std::string("Windows Registry Editor Version 5.00\r\n\r\n; keep me\r\n") + "[" + kParams +
                               "]\r\n\"First\"=dword:00000001\r\n\"devicename\"=\"old\"\r\n\"Last\"=hex:01,02\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Other]\r\n@=\"o\"\r\n";
  // The byte order mark goes in front of the converted text. The copy in `original` stays UTF-8,
  // so it can be parsed directly for the expected hive.
  writeFile(hive_, "\xFF\xFE" + registry::utf8ToUtf16Le(original).value());
  ::chmod(hive_.c_str(), 0640);

  // The added backslash must not name another key: the expected hive below uses the path without
  // it.
  ASSERT_EQ(registry::setStringValue(hive_, std::string(kParams) + "\\", "DeviceName", "/dev/new"), "");

  registry::Hive expected = parseOk(original);
  expected.ensureKey(kParams)->setValue({"DeviceName", registry::kTypeString, sz("/dev/new")});
  const registry::Hive written = parseOk(readFile(hive_));
  EXPECT_TRUE(written == expected) << readFile(hive_);
  EXPECT_EQ(keyOrder(written), keyOrder(expected));
  std::vector<std::string> names;
  for (const registry::Value* value : written.findKey(kParams)->valuesInOrder()) names.push_back(value->name);
  // The value keeps its middle place but takes the spelling of the new name; an append would give
  // First, Last, DeviceName.
  EXPECT_EQ(names, (std::vector<std::string>{"First", "DeviceName", "Last"}));

  struct stat info {};
  ASSERT_EQ(::stat(hive_.c_str(), &info), 0);
  // The mask drops the file type bits. The mode was set explicitly above, so the result does not
  // depend on the umask, and a replacement file has to take it over.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(SetStringValue, EscapesBackslashesAndQuotes) {
  const std::string devicePath = "\\\\.\\USBIODS\"0\"";  // \\.\USBIODS"0"
  ASSERT_EQ(registry::setStringValue(hive_, "HKEY_LOCAL_MACHINE\\A", "Dev\"Name\\", devicePath), "");
  const std::string text = readFile(hive_);
  EXPECT_NE(text.find("\"Dev\\\"Name\\\\\"=\"\\\\\\\\.\\\\USBIODS\\\"0\\\"\""), std::string::npos) << text;
  const registry::Hive hive = parseOk(text);
  const registry::Value* value = valueIn(hive, "HKEY_LOCAL_MACHINE\\A", "Dev\"Name\\");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->data, sz(devicePath));
}

TEST_F(SetStringValue, RefusesAMalformedFileWithoutTouchingIt) {
  const std::string broken = "Windows Registry Editor Version 5.00\n[HKEY_USERS\\A]\n\"v\"=\"unterminated\n";
  writeFile(hive_, broken);
  const std::string error = registry::setStringValue(hive_, kParams, "DeviceName", "x");
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(readFile(hive_), broken);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(SetStringValue, RefusesBadArgumentsAndUnusableFiles) {
  EXPECT_NE(registry::setStringValue(hive_, "HKLM\\A", "v", "x"), "");
  // The literal holds two backslashes in a row, which is an empty key name between them.
  EXPECT_NE(registry::setStringValue(hive_, "HKEY_USERS\\\\A", "v", "x"), "");
  // The explicit length of 3 keeps the zero byte and the b after it in the argument.
  EXPECT_NE(registry::setStringValue(hive_, "HKEY_USERS\\A", "v", std::string_view("a\0b", 3)), "");
  EXPECT_NE(registry::setStringValue(hive_, "HKEY_USERS\\A", "line\nfeed", "x"), "");
  EXPECT_FALSE(fs::exists(hive_));

  EXPECT_NE(registry::setStringValue(dir_.path(), "HKEY_USERS\\A", "v", "x"), "") << "a directory";
  // The missing parent directory is not created for the caller, as the entry count below confirms.
  EXPECT_NE(registry::setStringValue(dir_.path() / "missing" / "r.reg", "HKEY_USERS\\A", "v", "x"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 0);
}

TEST_F(SetStringValue, WritesThroughASymbolicLink) {
  const fs::path target = dir_.path() / "target.reg";
  writeFile(target, "REGEDIT4\n");
  fs::create_symlink(target, hive_);
  ASSERT_EQ(registry::setStringValue(hive_, "HKEY_USERS\\A", "v", "x"), "");
  // Renaming a new file over hive_ would replace the link itself, so the write has to land on the
  // file the link names.
  EXPECT_TRUE(fs::is_symlink(hive_));
  EXPECT_NE(valueIn(parseOk(readFile(target)), "HKEY_USERS\\A", "v"), nullptr);
}

}  // namespace
