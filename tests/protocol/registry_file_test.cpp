// The pure hive-file parser: what it accepts, what each value becomes, and where it reports errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "protocol/registry_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bare path used for lookups; kParamsSection is the same path as a section line, and the two
// must be kept in step.
constexpr const char* kParams = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters";
const std::string kV5 = "Windows Registry Editor Version 5.00\n\n";
const std::string kParamsSection = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\n";

// String values are stored with their closing NUL, so expected data needs one too: an empty string
// is one byte, not none.
Bytes sz(std::string_view text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// Adds no NUL, for data that is stored unterminated or that spells out its own NULs.
Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Throws if the text is not valid UTF-8. The tables call this while they are being initialised,
// before any test runs, so a bad literal there would end the whole program.
std::string utf16(std::string_view utf8) { return registry::utf8ToUtf16Le(utf8).value(); }

// On a parse error this records a failure with the line and message, then returns an empty hive.
// The caller's lookups then find nothing, and the test goes on without a crash.
registry::Hive parseOk(std::string_view text) {
  std::variant<registry::Hive, registry::ParseError> parsed = registry::parseHive(text);
  if (const auto* error = std::get_if<registry::ParseError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << error->message;
    return {};
  }
  return std::get<registry::Hive>(std::move(parsed));
}

// What a file gives for one value (nullopt type: the value must not be there).
struct ValueCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in its table.
  const char* label;
  std::string file;
  // The path given to the lookup, which may differ in case or by a trailing backslash from the way
  // the file spells it.
  std::string key;
  std::string valueName;
  std::optional<std::uint32_t> type;
  Bytes data;
};

// GoogleTest finds this by the argument's type. Without it, a failing case would be shown as a
// dump of the struct's bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

class ParsedValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ParsedValue, HasTypeAndData) {
  const ValueCase& c = GetParam();
  const registry::Hive hive = parseOk(c.file);
  const registry::Key* key = hive.findKey(c.key);
  // A missing key counts as a missing value, so rows that delete a whole key and rows that delete
  // one value can share the same check.
  const registry::Value* value = key != nullptr ? key->findValue(c.valueName) : nullptr;
  if (!c.type) {
    EXPECT_EQ(value, nullptr);
    return;
  }
  // Has to be ASSERT, as the next lines read through the pointer.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, *c.type);
  EXPECT_EQ(value->data, c.data);
}

// Data is compared as stored, not as written. A dword is four bytes, low one first, so 1f gives 1f
// 00 00 00. In a version 5 file the string types in hex hold UTF-16 and are turned into UTF-8: 61
// 00, 00 00, e9 00, 00 00, 00 00 becomes six bytes, because é takes two. In a REGEDIT4 file the
// same kinds of hex bytes are kept one for one. Other types, such as hex(b), keep their bytes
// unchanged.
const ValueCase kValueCases[] = {
    {"Utf8Version5", kV5 + kParamsSection + "\"DeviceName\"=\"/run/usbiods/usbiods0\"\n", kParams, "DeviceName",
     registry::kTypeString, sz("/run/usbiods/usbiods0")},
    {"Utf8Bom", "\xEF\xBB\xBF" + kV5 + "[HKEY_USERS\\A]\n\"v\"=\"x\"\n", "HKEY_USERS\\A", "v", registry::kTypeString,
     sz("x")},
    {"CrLfLineEnds", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\A]\r\n\"v\"=\"x\"\r\n", "HKEY_USERS\\A",
     "v", registry::kTypeString, sz("x")},
    {"NoNewlineAtEnd", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"x\"", "HKEY_USERS\\A", "v", registry::kTypeString, sz("x")},
    {"HeaderWithTrailingBlanks", "Windows Registry Editor Version 5.00 \t\n[HKEY_USERS\\A]\n\"v\"=\"x\"\n",
     "HKEY_USERS\\A", "v", registry::kTypeString, sz("x")},
    {"EscapesInNameAndText", kV5 + "[HKEY_USERS\\A]\n\"a\\\"b\\\\\"=\"\\\\\\\\.\\\\dev \\\"q\\\"\"\n", "HKEY_USERS\\A",
     "a\"b\\", registry::kTypeString, sz("\\\\.\\dev \"q\"")},
    {"EmptyString", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"\"\n", "HKEY_USERS\\A", "v", registry::kTypeString, sz("")},
    {"SemicolonInsideStringIsText", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"a;b\"\n", "HKEY_USERS\\A", "v",
     registry::kTypeString, sz("a;b")},
    {"DefaultValueAt", kV5 + "[HKEY_USERS\\A]\n@=\"d\"\n", "HKEY_USERS\\A", "", registry::kTypeString, sz("d")},
    {"BlanksAroundEquals", kV5 + "[HKEY_USERS\\A]\n  \"v\" =\t\"x\"  \n", "HKEY_USERS\\A", "v", registry::kTypeString,
     sz("x")},
    {"CommentsAndBlankLines", kV5 + "; a comment\n\n[HKEY_USERS\\A]\n  ; indented comment\n\"v\"=\"x\"\n\n",
     "HKEY_USERS\\A", "v", registry::kTypeString, sz("x")},
    {"LastAssignmentWins", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"1\"\n\"V\"=\"2\"\n", "HKEY_USERS\\A", "v",
     registry::kTypeString, sz("2")},
    {"SectionRepeatedMerges", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"1\"\n[HKEY_USERS\\B]\n[hkey_users\\a]\n\"w\"=\"2\"\n",
     "HKEY_USERS\\A", "v", registry::kTypeString, sz("1")},
    {"NamesCaseInsensitive", kV5 + kParamsSection + "\"DeviceName\"=\"x\"\n",
     "hkey_local_machine\\SYSTEM\\currentcontrolset\\services\\delcom\\usbiods\\parameters", "DEVICENAME",
     registry::kTypeString, sz("x")},
    {"TrailingBackslashOnLookup", kV5 + kParamsSection + "\"DeviceName\"=\"x\"\n", std::string(kParams) + "\\",
     "DeviceName", registry::kTypeString, sz("x")},
    {"RepeatedBackslashNotFound", kV5 + kParamsSection + "\"DeviceName\"=\"x\"\n",
     "HKEY_LOCAL_MACHINE\\System\\\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters", "DeviceName",
     std::nullopt, {}},
    {"NonAsciiUtf8PassesThrough", kV5 + "[HKEY_USERS\\Schlüssel]\n\"Wert\"=\"Größe\"\n", "HKEY_USERS\\Schlüssel",
     "Wert", registry::kTypeString, sz("Größe")},
    {"Dword", kV5 + "[HKEY_USERS\\A]\n\"v\"=dword:0000001f\n", "HKEY_USERS\\A", "v", registry::kTypeDword,
     Bytes{0x1f, 0, 0, 0}},
    {"DwordShortUpperCaseWithComment", kV5 + "[HKEY_USERS\\A]\n\"v\"=DWORD:ABCDEF ; note\n", "HKEY_USERS\\A", "v",
     registry::kTypeDword, Bytes{0xef, 0xcd, 0xab, 0}},
    {"DwordMax", kV5 + "[HKEY_USERS\\A]\n\"v\"=dword:ffffffff\n", "HKEY_USERS\\A", "v", registry::kTypeDword,
     Bytes{0xff, 0xff, 0xff, 0xff}},
    {"Binary", kV5 + "[HKEY_USERS\\A]\n\"v\"=hex:00,01,fe,FF\n", "HKEY_USERS\\A", "v", registry::kTypeBinary,
     Bytes{0, 1, 0xfe, 0xff}},
    {"BinaryEmpty", kV5 + "[HKEY_USERS\\A]\n\"v\"=hex:\n", "HKEY_USERS\\A", "v", registry::kTypeBinary, {}},
    {"HexContinuationAndComment",
     kV5 + "[HKEY_USERS\\A]\n\"v\"=hex:01,02,\\\r\n  03,04,\\\n\t05 ; trailing comment\n\"w\"=\"after\"\n",
     "HKEY_USERS\\A", "v", registry::kTypeBinary, Bytes{1, 2, 3, 4, 5}},
    {"HexContinuationRightAfterColon", kV5 + "[HKEY_USERS\\A]\n\"a-long-name\"=hex:\\\n  01,02\n", "HKEY_USERS\\A",
     "a-long-name", registry::kTypeBinary, Bytes{1, 2}},
    {"HexTypeRaw", kV5 + "[HKEY_USERS\\A]\n\"v\"=hex(b):01,00,00,00,00,00,00,00\n", "HKEY_USERS\\A", "v", 11,
     Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
    {"HexTypeZero", kV5 + "[HKEY_USERS\\A]\n\"v\"=hex(0):\n", "HKEY_USERS\\A", "v", 0, {}},
    {"ExpandStringUtf16InVersion5",
     kV5 + "[HKEY_USERS\\A]\n\"v\"=hex(2):25,00,50,00,25,00,5c,00,\\\n  78,00,00,00\n", "HKEY_USERS\\A", "v",
     registry::kTypeExpandString, sz("%P%\\x")},
    {"MultiStringUtf16InVersion5", kV5 + "[HKEY_USERS\\A]\n\"v\"=hex(7):61,00,00,00,e9,00,00,00,00,00\n",
     "HKEY_USERS\\A", "v", registry::kTypeMultiString, raw(std::string_view("a\0\xC3\xA9\0\0", 6))},
    {"StringInHexNotTerminatedKeptAsIs", kV5 + "[HKEY_USERS\\A]\n\"v\"=hex(1):61,00,62,00\n", "HKEY_USERS\\A", "v",
     registry::kTypeString, raw("ab")},
    {"Regedit4", "REGEDIT4\n\n[HKEY_USERS\\A]\n\"v\"=\"x\"\n", "HKEY_USERS\\A", "v", registry::kTypeString, sz("x")},
    {"Regedit4EightBitPassesThrough", "REGEDIT4\n[HKEY_USERS\\A]\n\"v\"=\"caf\xE9\"\n", "HKEY_USERS\\A", "v",
     registry::kTypeString, sz("caf\xE9")},
    {"Regedit4HexStringIsEightBit", "REGEDIT4\n[HKEY_USERS\\A]\n\"v\"=hex(2):25,50,25,00\n", "HKEY_USERS\\A", "v",
     registry::kTypeExpandString, sz("%P%")},
    {"Utf16WithBom", "\xFF\xFE" + utf16(kV5 + kParamsSection + "\"DeviceName\"=\"/dev/é\"\r\n"), kParams,
     "DeviceName", registry::kTypeString, sz("/dev/\xC3\xA9")},
    {"Utf16WithoutBom", utf16(kV5 + "[HKEY_USERS\\A]\r\n\"v\"=\"x\"\r\n"), "HKEY_USERS\\A", "v",
     registry::kTypeString, sz("x")},
    {"Utf16Regedit4WithoutBom", utf16("REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"v\"=\"x\"\r\n"), "HKEY_USERS\\A", "v",
     registry::kTypeString, sz("x")},
    {"Utf16SurrogatePair", "\xFF\xFE" + utf16(kV5 + "[HKEY_USERS\\A]\n\"v\"=\"\xF0\x9F\x98\x80\"\n"), "HKEY_USERS\\A",
     "v", registry::kTypeString, sz("\xF0\x9F\x98\x80")},
    {"ValueDeleted", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"x\"\n\"V\"=-\n", "HKEY_USERS\\A", "v", std::nullopt, {}},
    {"DefaultValueDeleted", kV5 + "[HKEY_USERS\\A]\n@=\"x\"\n@=-\n", "HKEY_USERS\\A", "", std::nullopt, {}},
    {"KeyDeletedWithSubkeys", kV5 + "[HKEY_USERS\\A\\B]\n\"v\"=\"x\"\n[-HKEY_USERS\\A]\n", "HKEY_USERS\\A\\B", "v",
     std::nullopt, {}},
    {"KeyRecreatedAfterDeletion", kV5 + "[HKEY_USERS\\A]\n\"v\"=\"old\"\n[-HKEY_USERS\\A]\n[HKEY_USERS\\A]\n\"w\"=\"1\"\n",
     "HKEY_USERS\\A", "v", std::nullopt, {}},
    {"DeletingSiblingPrefixKeepsKey", kV5 + "[HKEY_USERS\\AB]\n\"v\"=\"x\"\n[-HKEY_USERS\\A]\n", "HKEY_USERS\\AB", "v",
     registry::kTypeString, sz("x")},
    {"KeyNameWithBracketAndSpaces", kV5 + "[HKEY_USERS\\a ]b ]\n\"v\"=\"x\"\n", "HKEY_USERS\\a ]b ", "v",
     registry::kTypeString, sz("x")},
};

// Makes one test per row and names it by its label, so a single row can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Registry, ParsedValue, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& param) { return std::string(param.param.label); });

// A malformed file is refused as a whole, with the line that broke it.
struct ErrorCase {
  // Used as the test name, under the same naming limits as the labels of the value table.
  const char* label;
  std::string file;
  // Counted from 1 in lines of the file as written, with continuation lines counted separately. It
  // is 0 when the error belongs to no line, as for a file that is too large.
  std::size_t line;
};

// Keeps failure output to the label; the TooLarge row alone would otherwise bring a very long
// string with it.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class ParseFailure : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseFailure, ReportsLine) {
  const ErrorCase& c = GetParam();
  std::variant<registry::Hive, registry::ParseError> parsed = registry::parseHive(c.file);
  // Gives null when the variant holds a hive, which here means that a malformed file was accepted.
  const auto* error = std::get_if<registry::ParseError>(&parsed);
  ASSERT_NE(error, nullptr) << "parsed without error";
  // Prints the message on a mismatch, because a wrong line often means that a different rule
  // refused the file first.
  EXPECT_EQ(error->line, c.line) << error->message;
  EXPECT_FALSE(error->message.empty());
}

const std::string kA = kV5 + "[HKEY_USERS\\A]\n";  // lines 1-3; the case's first line is line 4

// A bad byte is reported on the line it stands on, so zz on the second continuation line gives 6.
// Faults of the joined data, such as an odd number of bytes for UTF-16, are reported where the
// value starts, which is 4. A continuation with nothing after it gives the line of its backslash,
// but one that runs onto a blank line or a comment gives that next line. Texts with a NUL inside
// carry an explicit length, since a plain literal would end at the NUL.
const ErrorCase kErrorCases[] = {
    {"Empty", "", 1},
    {"MissingHeader", "[HKEY_USERS\\A]\n\"v\"=\"x\"\n", 1},
    {"WrongVersion", "Windows Registry Editor Version 5.0\n", 1},
    {"IndentedHeader", " REGEDIT4\n", 1},
    {"LowerCaseHeader", "regedit4\n", 1},
    {"Utf16BigEndian", "\xFE\xFF" + std::string("\0W\0i", 4), 1},
    {"ValueBeforeSection", kV5 + "\"v\"=\"x\"\n", 3},
    {"UnterminatedString", kA + "\"v\"=\"x\n\"w\"=\"y\"\n", 4},
    {"UnterminatedName", kA + "\"v=\"x\n", 4},
    {"StringEndsInBackslash", kA + "\"v\"=\"x\\\n", 4},
    {"BadEscape", kA + "\"v\"=\"a\\nb\"\n", 4},
    {"TextAfterClosingQuote", kA + "\"v\"=\"x\" ; comment\n", 4},
    {"NoEquals", kA + "\"v\" \"x\"\n", 4},
    {"UnquotedName", kA + "DeviceName=\"x\"\n", 4},
    {"UnknownData", kA + "\"v\"=qword:1\n", 4},
    {"TextAfterDeletion", kA + "\"v\"=- x\n", 4},
    {"DwordNoDigits", kA + "\"v\"=dword:\n", 4},
    {"DwordNineDigits", kA + "\"v\"=dword:000000001\n", 4},
    {"DwordBadDigit", kA + "\"v\"=dword:12g\n", 4},
    {"HexBadDigit", kA + "\"v\"=hex:0g\n", 4},
    {"HexSingleDigit", kA + "\"v\"=hex:1,02\n", 4},
    {"HexThreeDigits", kA + "\"v\"=hex:012\n", 4},
    {"HexMissingComma", kA + "\"v\"=hex:01 02\n", 4},
    {"HexDoubleComma", kA + "\"v\"=hex:01,,02\n", 4},
    {"HexLeadingComma", kA + "\"v\"=hex:,01\n", 4},
    {"HexTypeUnclosed", kA + "\"v\"=hex(2:00\n", 4},
    {"HexTypeEmpty", kA + "\"v\"=hex():00\n", 4},
    {"HexTypeTooLong", kA + "\"v\"=hex(100000000):00\n", 4},
    {"HexMissingColon", kA + "\"v\"=hex 00\n", 4},
    {"HexBadByteOnContinuationLine", kA + "\"v\"=hex:01,\\\n  02,\\\n  zz\n", 6},
    {"HexByteSplitAcrossLines", kA + "\"v\"=hex:01,0\\\n  2\n", 4},
    {"HexContinuationAtEndOfFile", kA + "\"v\"=hex:01,02,\\\n", 4},
    {"HexContinuationOntoBlankLine", kA + "\"v\"=hex:01,\\\n\n\"w\"=\"x\"\n", 5},
    {"HexContinuationOntoComment", kA + "\"v\"=hex:01,\\\n  ; note\n", 5},
    {"StringHexOddLengthInVersion5", kA + "\"v\"=hex(2):41,00,\\\n  42\n", 4},
    {"StringHexUnpairedSurrogate", kA + "\"v\"=hex(1):00,d8,41,00\n", 4},
    {"UnknownRoot", kV5 + "[HKEY_LOCAL_MACHIN\\X]\n", 3},
    {"AbbreviatedRoot", kV5 + "[HKLM\\X]\n", 3},
    {"EmptyKeyComponent", kV5 + "[HKEY_USERS\\A\\\\B]\n", 3},
    {"EmptySection", kV5 + "[]\n", 3},
    {"SectionWithoutClosingBracket", kV5 + "[HKEY_USERS\\A\n", 3},
    {"SectionWithTrailingText", kV5 + "[HKEY_USERS\\A] x\n", 3},
    {"ValueUnderDeletedKey", kV5 + "[-HKEY_USERS\\A]\n\"v\"=\"x\"\n", 4},
    {"StrayText", kA + "\"v\"=\"x\"\nhello\n", 5},
    {"NulInLine", kA + std::string("\"v\"=\"a\0b\"\n", 10), 4},
    {"Utf16UnpairedSurrogate",
     "\xFF\xFE" + utf16(kV5 + "[HKEY_USERS\\A]\n\"v\"=\"") + std::string("\x00\xD8\x22\x00\x0A\x00", 6), 4},
    {"Utf16OddByteCount", "\xFF\xFE" + utf16(kV5 + "[HKEY_USERS\\A]\n") + "\x41", 4},
    {"TooLarge", kA + std::string(registry::kMaxHiveBytes, ';'), 0},
};

// As with the value table, each row runs as its own test, so one wrong line number does not hide
// the others.
INSTANTIATE_TEST_SUITE_P(Registry, ParseFailure, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.label); });

TEST(RegistryKeys, ParentsAndRootsExistDeletedTreesDoNot) {
  // The deletion comes last, so it acts on keys already declared. It must take C along with B, yet
  // leave AB alone, whose path only begins with the same letters as A.
  const registry::Hive hive = parseOk(kV5 + kParamsSection + "[HKEY_USERS\\A\\B\\C]\n[HKEY_USERS\\AB]\n[-HKEY_USERS\\A\\B]\n");
  struct {
    const char* path;
    bool exists;
  } const cases[] = {
      {kParams, true},
      {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet", true},  // implied by the deeper key
      {"hkey_local_machine\\system\\", true},
      {"HKEY_LOCAL_MACHINE", true},
      {"HKEY_CURRENT_USER", true},  // roots always exist
      {"HKEY_LOCAL_MACHINE\\Sys", false},
      {"HKEY_LOCAL_MACHINE\\System\\\\CurrentControlSet", false},
      {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\\\", false},
      {"HKEY_USERS\\A", false},  // only implied by A\B\C, which the deletion of A\B removed
      {"HKEY_USERS\\A\\B\\C", false},
      {"HKEY_USERS\\AB", true},
      {"NOT_A_ROOT\\A", false},
      {"", false},
  };
  // Prints the path on a mismatch, since all the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(hive.keyExists(c.path), c.exists) << c.path;
  // The two lookups differ: keyExists() also accepts a parent that is only implied by a deeper
  // key, while findKey() returns just the keys that have a section of their own.
  EXPECT_EQ(hive.findKey("HKEY_LOCAL_MACHINE\\System"), nullptr) << "implied keys are not declared keys";
  // Declared as AB and looked up as ab, so findKey() must ignore case.
  EXPECT_NE(hive.findKey("HKEY_USERS\\ab"), nullptr);
}

// A single backslash at the end is dropped, while a doubled or leading one makes the path invalid.
// The spelling is kept: hkey_current_user stays in lower case, so two canonical paths can name the
// same key and still differ as strings. Short root names such as HKLM are refused.
TEST(RegistryKeys, CanonicalPath) {
  struct {
    const char* path;
    std::optional<std::string> canonical;
  } const cases[] = {
      {"HKEY_LOCAL_MACHINE\\A\\B", "HKEY_LOCAL_MACHINE\\A\\B"},
      {"hkey_current_user\\A\\", "hkey_current_user\\A"},
      {"HKEY_CURRENT_CONFIG", "HKEY_CURRENT_CONFIG"},
      {"HKEY_CLASSES_ROOT\\", "HKEY_CLASSES_ROOT"},
      {"HKEY_USERS\\A\\\\", std::nullopt},
      {"\\HKEY_USERS\\A", std::nullopt},
      {"HKEY_USERS\\\\A", std::nullopt},
      {"HKLM\\A", std::nullopt},
      {"", std::nullopt},
      {"\\", std::nullopt},
  };
  // Compares optionals, so a refused path and an accepted one go through the same check.
  for (const auto& c : cases) EXPECT_EQ(registry::canonicalKeyPath(c.path), c.canonical) << c.path;
}

TEST(RegistryKeys, ValuesKeepFirstOrder) {
  // The third line assigns to b again under the name B. The value keeps its first place in the
  // order but takes the newer spelling, and the @ value is listed under an empty name.
  const registry::Hive hive = parseOk(kA + "\"b\"=\"1\"\n\"a\"=\"2\"\n\"B\"=\"3\"\n@=\"4\"\n");
  const registry::Key* key = hive.findKey("HKEY_USERS\\A");
  // The loop below reads through this pointer, so the test must stop here if the key was not
  // found.
  ASSERT_NE(key, nullptr);
  std::vector<std::string> names;
  for (const registry::Value* value : key->valuesInOrder()) names.push_back(value->name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", ""}));
}

TEST(RegistryText, Utf8ToUtf16RejectsMalformedUtf8) {
  const char* const malformed[] = {
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong '/'
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x82",          // truncated
      "\x80",              // stray continuation byte
      "\xFF",
  };
  // Malformed text must give no result at all. Dropping the bad bytes or putting a replacement
  // character in their place would change the name or value without any error.
  for (const char* text : malformed) EXPECT_EQ(registry::utf8ToUtf16Le(text), std::nullopt) << text;
}

TEST(RegistryText, Utf16RoundTrip) {
  // The explicit length keeps the NUL inside the third sample. The fourth mixes characters of two,
  // three and four UTF-8 bytes, and the last holds U+FFFF and U+10FFFF, the highest characters
  // that need one and two UTF-16 units.
  const std::string samples[] = {"", "plain", std::string("a\0b", 3), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                 "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"};
  for (const std::string& sample : samples) {
    const std::optional<std::string> wide = registry::utf8ToUtf16Le(sample);
    // Checked first, because the next lines read the optional's content.
    ASSERT_TRUE(wide.has_value()) << sample;
    // Each UTF-16 unit is two bytes, so an odd size would mean half a unit.
    EXPECT_EQ(wide->size() % 2, 0u);
    EXPECT_EQ(registry::utf16LeToUtf8(*wide), sample);
  }
  // Fixes the byte order, which a round trip alone cannot show. U+1F600 less 0x10000 is 0xF600;
  // its upper ten bits are 0x3D and its lower ten 0x200, giving the units D83D and DE00, each
  // stored low byte first.
  EXPECT_EQ(registry::utf8ToUtf16Le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(registry::utf16LeToUtf8(std::string("\x00\xDC", 2)), std::nullopt) << "lone low surrogate";
  // The high half D83D is followed by a plain letter A, so decoding must look at the next unit and
  // not simply join the two.
  EXPECT_EQ(registry::utf16LeToUtf8(std::string("\x3D\xD8\x41\x00", 4)), std::nullopt) << "high without low";
  EXPECT_EQ(registry::utf16LeToUtf8(std::string("\x3D\xD8", 2)), std::nullopt) << "high at the end";
  EXPECT_EQ(registry::utf16LeToUtf8("A"), std::nullopt) << "odd length";
}

}  // namespace
