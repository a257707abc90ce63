// RegOpenKeyExA / RegQueryValueExA / RegCloseKey over hive files in a temporary directory, found
// through QUORVANE_REGISTRY as the program finds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "process_resources.h"
#include "temp_dir.h"
#include "protocol/registry_file.h"
#include "platform/linux/registry_location.h"
#include "platform/win_api.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The path exactly as the program asks for it, trailing backslash included.
constexpr const char* kParamsSubKey = "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\";
// Written without the trailing backslash that the subkey asked for carries, since a section header
// in a .reg file has none. The two spellings must name the same key or the first query case fails.
constexpr const char* kParams = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters";
const std::string kV5 = "Windows Registry Editor Version 5.00\r\n\r\n";
// The query cases cut this string by position: "[HKEY_LOCAL_MACHINE" is 1 + 18 = 19 characters, so
// substr(19) starts at "\System" and can be put behind another root's name. A different root here
// needs a different offset there.
const std::string kSection = std::string("[") + kParams + "]\r\n";

// The registry calls return a signed LONG while the error constants are passed in as DWORD, so
// this keeps both sides of a gtest comparison signed.
constexpr LONG code(DWORD error) { return static_cast<LONG>(error); }

using test_support::TempDir;

using test_support::writeFile;

// The bytes a string query is expected to give: the text and one NUL, which the reported size
// counts too. For example, sz("ab") is 3 bytes.
Bytes sz(std::string_view text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// Adds no byte order mark, so a test that wants one puts FF FE in front itself. value() throws if
// the text cannot be converted, which ends the test instead of writing a wrong hive.
std::string utf16(std::string_view utf8) { return registry::utf8ToUtf16Le(utf8).value(); }

// Points QUORVANE_REGISTRY at a hive file in a fresh directory for the test's duration.
class RegistryFileTest : public testing::Test {
 protected:
  // This only names the path; no file is there until a test writes one. The checks for a missing
  // file depend on that.
  void SetUp() override { ::setenv(registry::kHiveFileVariable, hive_.c_str(), 1); }
  // Runs before the fixture's destructor, so keys still open are closed after the variable is
  // gone. Closing needs the handle alone, not the file.
  void TearDown() override { ::unsetenv(registry::kHiveFileVariable); }

  // Rewrites the hive under its own path; tests that want an atomic replacement call
  // test_support::replaceFile instead.
  void writeHive(std::string_view contents) { writeFile(hive_, contents); }

  // Opens HKEY_LOCAL_MACHINE\subKey; closes any key it opened when the test ends.
  LONG open(const char* subKey, HKEY* key, HKEY root = HKEY_LOCAL_MACHINE) {
    *key = reinterpret_cast<HKEY>(std::uintptr_t{0xDEAD});
    // The key goes in holding the marker 0xDEAD, so a null after a failure proves that the call
    // itself cleared it and not that it was null all along.
    const LONG result = RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, key);
    if (result != ERROR_SUCCESS) {
      EXPECT_EQ(*key, nullptr) << "a failed open leaves a null key";
    } else {
      // Each opened handle is remembered here, so a test may reuse its HKEY variable for another
      // open without losing the earlier key.
      opened_.push_back(*key);
    }
    return result;
  }

  // Results are ignored on purpose of the loop: a key that a test has already closed is still in
  // the list, and its second close is answered with ERROR_INVALID_HANDLE.
  ~RegistryFileTest() override {
    for (HKEY key : opened_) RegCloseKey(key);
  }

  // Must stay declared before hive_, whose initialiser calls dir_.path(); members are built in the
  // order of declaration and destroyed in reverse.
  TempDir dir_;
  fs::path hive_ = dir_.path() / "registry.reg";
  std::vector<HKEY> opened_;
};

// One open and one query of a hive file.
struct QueryCase {
  // Also becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* label;
  std::string file;
  const char* subKey;     // under HKEY_LOCAL_MACHINE
  const char* valueName;  // nullptr asks for the default value
  // Anything but ERROR_SUCCESS ends the test right after the open; the query fields below are then
  // not looked at, and a case may leave them at their defaults.
  LONG openResult;
  LONG queryResult = ERROR_SUCCESS;
  // Compared on success and also with ERROR_MORE_DATA, because the type is reported even when the
  // data does not fit. It is not compared when the value is missing.
  DWORD type = REG_NONE;
  Bytes data = {};  // the full value; with ERROR_MORE_DATA only its size is reported
  const char* problem = nullptr;  // expected in lastHiveProblem() after a failed open
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of QueryCase.
// Failures then show the label and not a dump of the struct's bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.label; }

class RegistryQuery : public RegistryFileTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(RegistryQuery, OpenThenQuery) {
  const QueryCase& c = GetParam();
  writeHive(c.file);
  HKEY key = nullptr;
  // An assertion and not an expectation: with the wrong open result the key could be null, and the
  // query checks below would say nothing useful.
  ASSERT_EQ(open(c.subKey, &key), c.openResult);
  if (c.openResult != ERROR_SUCCESS) {
    if (c.problem != nullptr) {
      EXPECT_NE(registry::lastHiveProblem().find(c.problem), std::string::npos) << registry::lastHiveProblem();
    }
    return;
  }

  constexpr DWORD kBufferSize = 255;  // the program's buffer
  Bytes buffer(kBufferSize + 1, 0xCC);  // one guard byte past what the call is told it may use
  // Goes in as the room in the buffer and comes out as the size of the data, or as the size needed
  // when the data does not fit.
  DWORD size = kBufferSize;
  // A start value that no case expects, so a call that leaves the type unwritten fails the
  // comparison below.
  DWORD type = 0xFFFF;
  ASSERT_EQ(RegQueryValueExA(key, c.valueName, nullptr, &type, buffer.data(), &size), c.queryResult);
  // For a missing value only the result code is checked; type and size are left out of the
  // comparison.
  if (c.queryResult == code(ERROR_FILE_NOT_FOUND)) return;
  EXPECT_EQ(type, c.type);
  // Holds for data that does not fit as well: 255 letters and their NUL give 256 here, although
  // the call was told of only 255 bytes.
  EXPECT_EQ(size, c.data.size());
  if (c.queryResult == code(ERROR_MORE_DATA)) {
    EXPECT_EQ(buffer, Bytes(kBufferSize + 1, 0xCC)) << "the buffer is not written when the data does not fit";
    return;
  }
  // Compares exactly the bytes that the call reported, so a terminating NUL must be part of the
  // expected data.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), c.data);
  // With data that fills the buffer exactly, 254 letters and a NUL, size is 255 and this reads the
  // guard byte at index 255. Without the extra byte the index would be out of range.
  EXPECT_EQ(buffer[size], 0xCC) << "nothing written past the data";
}

// The path has no backslash or quote, which a .reg string would need escaped, so the text in the
// file and the value read back are the same.
const std::string kDevice = "\"DeviceName\"=\"/run/usbiods/usbiods0\"\r\n";

// Must follow kV5, kSection and kDevice, since these globals are initialised in the order they are
// defined. Stored forms differ from the file's text: dword:0001e240 comes back little-endian as 40
// e2 01 00, and string types given as UTF-16 hex come back one byte per letter here, so the 8
// bytes for "%A%" become 4 with the NUL. A multi-string lacking its final NUL gains one: "a", NUL
// becomes "a", NUL, NUL.
const QueryCase kQueryCases[] = {
    {"PresentValue", kV5 + kSection + kDevice, kParamsSubKey, "DeviceName", ERROR_SUCCESS, ERROR_SUCCESS, REG_SZ,
     sz("/run/usbiods/usbiods0")},
    {"PathWithoutTrailingBackslash", kV5 + kSection + kDevice,
     "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters", "DeviceName", ERROR_SUCCESS, ERROR_SUCCESS,
     REG_SZ, sz("/run/usbiods/usbiods0")},
    {"NamesInAnyCase", kV5 + kSection + kDevice, "system\\CURRENTCONTROLSET\\services\\delcom\\usbiods\\PARAMETERS",
     "devicename", ERROR_SUCCESS, ERROR_SUCCESS, REG_SZ, sz("/run/usbiods/usbiods0")},
    {"RepeatedBackslashNotFound", kV5 + kSection + kDevice,
     "System\\\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters", "DeviceName", code(ERROR_FILE_NOT_FOUND)},
    {"MissingKey", kV5 + "[HKEY_LOCAL_MACHINE\\System\\Other]\r\n" + kDevice, kParamsSubKey, "DeviceName",
     code(ERROR_FILE_NOT_FOUND)},
    {"KeyUnderAnotherRoot", kV5 + "[HKEY_CURRENT_USER" + kSection.substr(19) + kDevice, kParamsSubKey, "DeviceName",
     code(ERROR_FILE_NOT_FOUND)},
    {"MissingValue", kV5 + kSection + "\"Other\"=\"x\"\r\n", kParamsSubKey, "DeviceName", ERROR_SUCCESS,
     code(ERROR_FILE_NOT_FOUND)},
    {"ParentKeyImpliedHasNoValues", kV5 + kSection + kDevice, "System\\CurrentControlSet", "DeviceName",
     ERROR_SUCCESS, code(ERROR_FILE_NOT_FOUND)},
    {"String254FitsWithItsNul", kV5 + kSection + "\"DeviceName\"=\"" + std::string(254, 'a') + "\"\r\n",
     kParamsSubKey, "DeviceName", ERROR_SUCCESS, ERROR_SUCCESS, REG_SZ, sz(std::string(254, 'a'))},
    {"String255NeedsOneMoreByte", kV5 + kSection + "\"DeviceName\"=\"" + std::string(255, 'a') + "\"\r\n",
     kParamsSubKey, "DeviceName", ERROR_SUCCESS, code(ERROR_MORE_DATA), REG_SZ, sz(std::string(255, 'a'))},
    {"String256", kV5 + kSection + "\"DeviceName\"=\"" + std::string(256, 'a') + "\"\r\n", kParamsSubKey,
     "DeviceName", ERROR_SUCCESS, code(ERROR_MORE_DATA), REG_SZ, sz(std::string(256, 'a'))},
    {"Dword", kV5 + kSection + "\"Poll\"=dword:0001e240\r\n", kParamsSubKey, "Poll", ERROR_SUCCESS, ERROR_SUCCESS,
     REG_DWORD, Bytes{0x40, 0xe2, 0x01, 0x00}},
    {"Binary", kV5 + kSection + "\"Blob\"=hex:00,ff,10\r\n", kParamsSubKey, "Blob", ERROR_SUCCESS, ERROR_SUCCESS,
     REG_BINARY, Bytes{0x00, 0xff, 0x10}},
    {"HexContinuation", kV5 + kSection + "\"Blob\"=hex:01,02,\\\r\n  03,04\r\n", kParamsSubKey, "Blob",
     ERROR_SUCCESS, ERROR_SUCCESS, REG_BINARY, Bytes{1, 2, 3, 4}},
    {"ExpandStringFromUtf16Hex", kV5 + kSection + "\"E\"=hex(2):25,00,41,00,25,00,00,00\r\n", kParamsSubKey, "E",
     ERROR_SUCCESS, ERROR_SUCCESS, REG_EXPAND_SZ, sz("%A%")},
    {"StringHexWithoutNulComesBackTerminated", kV5 + kSection + "\"S\"=hex(1):61,00,62,00\r\n", kParamsSubKey, "S",
     ERROR_SUCCESS, ERROR_SUCCESS, REG_SZ, sz("ab")},
    {"MultiStringHasDoubleNul", kV5 + kSection + "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n", kParamsSubKey,
     "M", ERROR_SUCCESS, ERROR_SUCCESS, REG_MULTI_SZ, Bytes{'a', 0, 'b', 0, 0}},
    {"MultiStringMissingFinalNul", kV5 + kSection + "\"M\"=hex(7):61,00,00,00\r\n", kParamsSubKey, "M",
     ERROR_SUCCESS, ERROR_SUCCESS, REG_MULTI_SZ, Bytes{'a', 0, 0}},
    {"DefaultValueByNullName", kV5 + kSection + "@=\"default\"\r\n", kParamsSubKey, nullptr, ERROR_SUCCESS,
     ERROR_SUCCESS, REG_SZ, sz("default")},
    {"DefaultValueByEmptyName", kV5 + kSection + "@=\"default\"\r\n", kParamsSubKey, "", ERROR_SUCCESS,
     ERROR_SUCCESS, REG_SZ, sz("default")},
    {"Utf16WithBom", "\xFF\xFE" + utf16(kV5 + kSection + kDevice), kParamsSubKey, "DeviceName", ERROR_SUCCESS,
     ERROR_SUCCESS, REG_SZ, sz("/run/usbiods/usbiods0")},
    {"Utf16WithoutBom", utf16(kV5 + kSection + kDevice), kParamsSubKey, "DeviceName", ERROR_SUCCESS, ERROR_SUCCESS,
     REG_SZ, sz("/run/usbiods/usbiods0")},
    {"Regedit4", "REGEDIT4\n\n" + kSection + kDevice, kParamsSubKey, "DeviceName", ERROR_SUCCESS, ERROR_SUCCESS,
     REG_SZ, sz("/run/usbiods/usbiods0")},
    {"DeletedValue", kV5 + kSection + kDevice + "\"DeviceName\"=-\r\n", kParamsSubKey, "DeviceName", ERROR_SUCCESS,
     code(ERROR_FILE_NOT_FOUND)},
    {"DeletedParentKey", kV5 + kSection + kDevice + "[-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet]\r\n",
     kParamsSubKey, "DeviceName", code(ERROR_FILE_NOT_FOUND)},
    {"RootOpenedByEmptySubKey", kV5 + "[HKEY_LOCAL_MACHINE]\r\n\"R\"=\"root\"\r\n", "", "R", ERROR_SUCCESS,
     ERROR_SUCCESS, REG_SZ, sz("root")},
    {"RootOpenedByNullSubKey", kV5, nullptr, "R", ERROR_SUCCESS, code(ERROR_FILE_NOT_FOUND)},
    // Malformed files: the whole hive is refused, the value next to the error included.
    {"MissingHeader", kSection + kDevice, kParamsSubKey, "DeviceName", code(ERROR_BADDB), ERROR_SUCCESS, REG_NONE,
     {}, "line 1:"},
    {"BadLine", kV5 + kSection + kDevice + "DeviceName=x\r\n", kParamsSubKey, "DeviceName", code(ERROR_BADDB),
     ERROR_SUCCESS, REG_NONE, {}, "line 5:"},
    {"TruncatedContinuation", kV5 + kSection + kDevice + "\"Blob\"=hex:01,\\\r\n", kParamsSubKey, "DeviceName",
     code(ERROR_BADDB), ERROR_SUCCESS, REG_NONE, {}, "line 5:"},
    {"UnterminatedString", kV5 + kSection + "\"DeviceName\"=\"/run/usbiods/usbiods0\r\n", kParamsSubKey,
     "DeviceName", code(ERROR_BADDB), ERROR_SUCCESS, REG_NONE, {}, "line 4:"},
    {"BadDword", kV5 + kSection + kDevice + "\"Poll\"=dword:123456789\r\n", kParamsSubKey, "DeviceName",
     code(ERROR_BADDB), ERROR_SUCCESS, REG_NONE, {}, "line 5:"},
    {"EmptyFile", "", kParamsSubKey, "DeviceName", code(ERROR_BADDB), ERROR_SUCCESS, REG_NONE, {}, "line 1:"},
};

// The lambda names each instance after its label, so a failing case can be picked with a filter
// such as Registry/RegistryQuery.OpenThenQuery/BadDword.
INSTANTIATE_TEST_SUITE_P(Registry, RegistryQuery, testing::ValuesIn(kQueryCases),
                         [](const testing::TestParamInfo<QueryCase>& param) { return std::string(param.param.label); });

TEST_F(RegistryFileTest, FileThatCannotBeUsed) {
  HKEY key = nullptr;

  // Has to come first, while nothing has yet been written at the hive's path.
  EXPECT_EQ(open(kParamsSubKey, &key), code(ERROR_FILE_NOT_FOUND)) << "no file";

  // Something exists at the path but is not a regular file, which is reported as denied access and
  // not as a missing file.
  fs::create_directory(hive_);
  EXPECT_EQ(open(kParamsSubKey, &key), code(ERROR_ACCESS_DENIED)) << "a directory";
  // The directory must go before the next step, which writes a regular file at the same path.
  fs::remove(hive_);

  // Over the cap: a sparse file, so failing without reading it costs nothing.
  writeHive(kV5 + kSection + kDevice);
  // Growing the file fills it with NUL bytes behind the valid text. One byte over the cap is
  // refused for its size, and at the cap for its contents. Both give ERROR_BADDB;
  // ReadsUpToTheCapAndNoMore tells the two apart by status.
  fs::resize_file(hive_, registry::kMaxHiveBytes + 1);
  EXPECT_EQ(open(kParamsSubKey, &key), code(ERROR_BADDB));
  fs::resize_file(hive_, registry::kMaxHiveBytes);
  EXPECT_EQ(open(kParamsSubKey, &key), code(ERROR_BADDB)) << "at the cap it is read, and NUL bytes are malformed";
  fs::remove(hive_);

  // With no user file (an empty configuration directory), the system's file.
  registry::HiveFileLookup lookup;
  // Kept in a named string because the lookup holds a bare pointer into it; a temporary would be
  // gone before chooseHiveFile reads it.
  const std::string configHome = dir_.path().string();
  lookup.configHome = configHome.c_str();
  // Only the chosen path is compared, so the test does not depend on what the system's file holds.
  EXPECT_EQ(registry::chooseHiveFile(lookup).file, fs::path(registry::kDefaultHiveFile));
  lookup.variable = "";
  EXPECT_EQ(registry::chooseHiveFile(lookup).file, fs::path(registry::kDefaultHiveFile)) << "empty means unset";
}

// Opening a FIFO for reading normally waits for a writer. The open therefore runs on a second
// thread, where a hang becomes a failure after 30 seconds and does not stop the whole test run.
TEST_F(RegistryFileTest, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(hive_.c_str(), 0600), 0);
  std::future<LONG> result = std::async(std::launch::async, [] {
    HKEY key = nullptr;
    // Calls the API directly and closes the key here, because the fixture's open() appends to
    // opened_, which has no guard against use from another thread.
    const LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParamsSubKey, 0, KEY_QUERY_VALUE, &key);
    if (key != nullptr) RegCloseKey(key);
    return r;
  });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Release the blocked reader so the test can end, then fail.
    const int writer = ::open(hive_.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing succeeds only if a reader is there; otherwise it returns -1
    // and there is nothing to close. Closing the writer gives the released reader an end of file.
    if (writer >= 0) ::close(writer);
    // Records the failure without returning, so that the result is still collected below.
    ADD_FAILURE() << "RegOpenKeyExA blocked on a FIFO";
  }
  EXPECT_EQ(result.get(), code(ERROR_ACCESS_DENIED));
}

TEST_F(RegistryFileTest, UnreadableFileIsAccessDenied) {
  // Root passes permission checks whatever the mode, so mode 0 would not produce the error this
  // test needs.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads mode-000 files; the errno mapping is tested separately";
  writeHive(kV5 + kSection + kDevice);
  ASSERT_EQ(::chmod(hive_.c_str(), 0), 0);
  HKEY key = nullptr;
  EXPECT_EQ(open(kParamsSubKey, &key), code(ERROR_ACCESS_DENIED));
}

TEST(RegistryFileRead, ErrnoAndStatusMapToResultCodes) {
  // Each row follows one error through both steps, from errno to status and from status to result
  // code. Several statuses share a result: not a regular file and a failed read both end as
  // ERROR_ACCESS_DENIED, so the status is checked separately.
  struct {
    int osError;
    registry::HiveFileStatus status;
    LONG result;
  } const cases[] = {
      {ENOENT, registry::HiveFileStatus::NotFound, code(ERROR_FILE_NOT_FOUND)},
      {ENOTDIR, registry::HiveFileStatus::NotFound, code(ERROR_FILE_NOT_FOUND)},
      {EACCES, registry::HiveFileStatus::AccessDenied, code(ERROR_ACCESS_DENIED)},
      {EPERM, registry::HiveFileStatus::AccessDenied, code(ERROR_ACCESS_DENIED)},
      {EISDIR, registry::HiveFileStatus::NotRegularFile, code(ERROR_ACCESS_DENIED)},
      {ENXIO, registry::HiveFileStatus::NotRegularFile, code(ERROR_ACCESS_DENIED)},
      {ENOMEM, registry::HiveFileStatus::OutOfMemory, code(ERROR_NOT_ENOUGH_MEMORY)},
      {EIO, registry::HiveFileStatus::ReadFailed, code(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry::statusForErrno(c.osError), c.status) << c.osError;
    EXPECT_EQ(registry::resultCodeFor(c.status), c.result) << c.osError;
  }
  // These two statuses come from no errno in the table, so only their second step is checked.
  EXPECT_EQ(registry::resultCodeFor(registry::HiveFileStatus::TooLarge), code(ERROR_BADDB));
  EXPECT_EQ(registry::resultCodeFor(registry::HiveFileStatus::Ok), ERROR_SUCCESS);
}

TEST(RegistryFileRead, ReadsUpToTheCapAndNoMore) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  writeFile(file, "0123456789");
  // The cap is inclusive: ten bytes pass with a cap of 10 and are TooLarge with a cap of 9.
  const registry::HiveFileContents atCap = registry::readHiveFile(file, 10);
  EXPECT_EQ(atCap.status, registry::HiveFileStatus::Ok);
  EXPECT_EQ(atCap.bytes, "0123456789");
  EXPECT_EQ(registry::readHiveFile(file, 9).status, registry::HiveFileStatus::TooLarge);
  writeFile(file, "");
  EXPECT_EQ(registry::readHiveFile(file, 9).status, registry::HiveFileStatus::Ok);
}

TEST_F(RegistryFileTest, FileIsReadAfreshOnEveryOpen) {
  // Turns a failed query into text with its code, so a mismatch shows the error and not just an
  // empty name.
  const auto deviceName = [](HKEY key) {
    char buffer[255] = {};
    DWORD size = sizeof buffer;
    const LONG r = RegQueryValueExA(key, "DeviceName", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    return r == ERROR_SUCCESS ? std::string(buffer) : "error " + std::to_string(r);
  };
  HKEY first = nullptr;
  HKEY second = nullptr;
  HKEY third = nullptr;

  writeHive(kV5 + kSection + "\"DeviceName\"=\"one\"\r\n");
  ASSERT_EQ(open(kParamsSubKey, &first), ERROR_SUCCESS);
  EXPECT_EQ(deviceName(first), "one");

  writeHive(kV5 + kSection + "\"DeviceName\"=\"two\"\r\n");  // rewritten in place
  ASSERT_EQ(open(kParamsSubKey, &second), ERROR_SUCCESS);
  EXPECT_EQ(deviceName(second), "two");
  // The first key was opened before the rewrite and must keep its own data; a later open may not
  // change what existing handles see.
  EXPECT_EQ(deviceName(first), "one") << "an open key is a snapshot";

  test_support::replaceFile(hive_, kV5 + kSection + "\"DeviceName\"=\"three\"\r\n");  // atomic replace
  ASSERT_EQ(open(kParamsSubKey, &third), ERROR_SUCCESS);
  EXPECT_EQ(deviceName(third), "three");

  // The closing quote is left out, which makes the file malformed. The good contents of the
  // earlier opens must not be served in its place.
  writeHive(kV5 + kSection + "\"DeviceName\"=\"four\r\n");
  EXPECT_EQ(open(kParamsSubKey, &third), code(ERROR_BADDB));
  fs::remove(hive_);
  EXPECT_EQ(open(kParamsSubKey, &third), code(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryFileTest, OpenRelativeToAnOpenKeyAndOtherRoots) {
  writeHive(kV5 + kSection + kDevice + "[HKEY_CURRENT_USER\\Software\\Q]\r\n\"v\"=dword:7\r\n" +
            "[HKEY_LOCAL_MACHINE]\r\n\"AtRoot\"=\"r\"\r\n");
  HKEY system = nullptr;
  HKEY params = nullptr;
  HKEY again = nullptr;
  HKEY user = nullptr;
  // The file spells it "System" and only names it as part of a longer path, so this needs both
  // matching without regard to case and parent keys that exist by implication.
  ASSERT_EQ(open("SYSTEM", &system), ERROR_SUCCESS);
  // The path is taken from the given key and not from the root, and a trailing backslash is
  // accepted here too.
  ASSERT_EQ(open("CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\", &params, system), ERROR_SUCCESS);
  DWORD size = 0;
  // With no buffer but a size pointer the call succeeds and gives the size needed: 21 characters
  // and the NUL, 22 in all, which is also what sizeof gives for the literal.
  EXPECT_EQ(RegQueryValueExA(params, "DeviceName", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof "/run/usbiods/usbiods0");
  ASSERT_EQ(open("", &again, params), ERROR_SUCCESS) << "an empty subkey opens the same key anew";
  EXPECT_NE(again, params);
  EXPECT_EQ(open("NoSuchKey", &again, system), code(ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(open("Software\\Q", &user, HKEY_CURRENT_USER), ERROR_SUCCESS);
  DWORD type = 0;
  // The type alone may be asked for, with neither a buffer nor a size.
  EXPECT_EQ(RegQueryValueExA(user, "v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // The same path under another root must not be found; keys are kept apart by root.
  EXPECT_EQ(open("Software\\Q", &user, HKEY_USERS), code(ERROR_FILE_NOT_FOUND));

  // A predefined root can be queried directly; it reads the file now.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "AtRoot", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // One letter and its NUL.
  EXPECT_EQ(size, 2u);
}

TEST_F(RegistryFileTest, BadHandlesAndArgumentsAreRejected) {
  writeHive(kV5 + kSection + kDevice);
  // A value that no open returned. It must be refused by lookup, never followed as a pointer.
  const HKEY madeUp = reinterpret_cast<HKEY>(std::uintptr_t{0x12345678});
  BYTE buffer[64];
  DWORD size = sizeof buffer;
  DWORD reserved = 0;
  HKEY key = nullptr;

  // Called directly, because the fixture's open() writes through its key pointer before the call
  // and cannot be given null.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParamsSubKey, 0, KEY_QUERY_VALUE, nullptr),
            code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(open(kParamsSubKey, &key, nullptr), code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(open(kParamsSubKey, &key, madeUp), code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegQueryValueExA(nullptr, "DeviceName", nullptr, nullptr, buffer, &size), code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegQueryValueExA(madeUp, "DeviceName", nullptr, nullptr, buffer, &size), code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(nullptr), code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(madeUp), code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "closing a root is a no-op";
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  // Opened without the fixture's open(), so the handle is not in opened_ and the closes below are
  // the only ones it gets.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParamsSubKey, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // The reserved argument must be null; a pointer to a zero is refused as well.
  EXPECT_EQ(RegQueryValueExA(key, "DeviceName", &reserved, nullptr, buffer, &size), code(ERROR_INVALID_PARAMETER));
  // A buffer without a size is an error, since the call could not know how much it may write. With
  // both null, as in the next check, the query only asks whether the value exists.
  EXPECT_EQ(RegQueryValueExA(key, "DeviceName", nullptr, nullptr, buffer, nullptr), code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegQueryValueExA(key, "DeviceName", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // From here on the handle is dead for every use tried: a query, a second close, and as the root
  // of another open.
  EXPECT_EQ(RegQueryValueExA(key, "DeviceName", nullptr, nullptr, buffer, &size), code(ERROR_INVALID_HANDLE))
      << "a closed key";
  EXPECT_EQ(RegCloseKey(key), code(ERROR_INVALID_HANDLE)) << "closed twice";
  HKEY child = nullptr;
  EXPECT_EQ(open("", &child, key), code(ERROR_INVALID_HANDLE)) << "a closed key as root";
}

TEST_F(RegistryFileTest, ConcurrentOpenQueryCloseKeepsHandlesApart) {
  writeHive(kV5 + kSection + kDevice);
  constexpr int kRounds = 300;
  // The threads only count their failures, and the one assertion on the count follows the joins.
  std::atomic<int> failures{0};
  std::atomic<std::uintptr_t> shared{0};  // a handle one thread opens and the other tries to close
  const auto worker = [&] {
    // A thread opens and queries its key before it puts it in shared, so the other thread cannot
    // close it in the middle of the query.
    for (int i = 0; i < kRounds; ++i) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParamsSubKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        ++failures;
        continue;
      }
      char buffer[255];
      DWORD size = sizeof buffer;
      if (RegQueryValueExA(key, "DeviceName", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size) !=
              ERROR_SUCCESS ||
          std::string(buffer) != "/run/usbiods/usbiods0") {
        ++failures;
      }
      // Hand the key over; close whatever the other thread handed over. Each key is closed once.
      const auto previous = shared.exchange(reinterpret_cast<std::uintptr_t>(key));
      // Zero means that nothing had been handed over yet, which happens at the very first
      // exchange.
      if (previous != 0 && RegCloseKey(reinterpret_cast<HKEY>(previous)) != ERROR_SUCCESS) ++failures;
      // A stale value may already be closed: it must be rejected cleanly, never crash.
      const LONG stale = RegQueryValueExA(reinterpret_cast<HKEY>(previous), "DeviceName", nullptr, nullptr, nullptr, nullptr);
      // The handle was closed just above, or is null on the first exchange, and both must be
      // refused. This also requires that a closed handle's value is not given to a new key
      // meanwhile, or the query would reach the other thread's key and succeed.
      if (stale != code(ERROR_INVALID_HANDLE)) ++failures;
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Every exchange takes out the previous key and leaves one behind, so exactly the last key put
  // in is still open after the joins. Its close must succeed, which shows that nobody closed it
  // early.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(shared.load())), ERROR_SUCCESS);
}

}  // namespace

namespace {

// The parsed file is kept between opens; every kind of change to the file must still be seen by
// the very next open, however quickly it follows.
class RegistryChangeTest : public RegistryFileTest {
 protected:
  // Does a whole open, query and close, and returns either the name or a text with the error code,
  // so one string comparison covers both outcomes. The "open error" and "query error" prefixes are
  // part of what the tests compare.
  std::string deviceNameNow() {
    HKEY key = nullptr;
    const LONG opened = open(kParamsSubKey, &key);
    if (opened != ERROR_SUCCESS) return "open error " + std::to_string(opened);
    char buffer[255] = {};
    DWORD size = sizeof buffer;
    const LONG r = RegQueryValueExA(key, "DeviceName", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(buffer) : "query error " + std::to_string(r);
  }
  // Static, so the capture-free lambdas in the table of changes can call it. The name goes into
  // the quotes as it is, so it must hold no quote or backslash.
  static std::string hiveWith(const std::string& deviceName) {
    return kV5 + kSection + "\"DeviceName\"=\"" + deviceName + "\"\r\n";
  }
};

TEST_F(RegistryChangeTest, EveryChangeIsSeenByTheNextOpen) {
  writeHive(hiveWith("/run/a"));
  ASSERT_EQ(deviceNameNow(), "/run/a");
  ASSERT_EQ(deviceNameNow(), "/run/a") << "unchanged: the same answer again";

  // Puts another file under the same name, whereas the writes below keep the file and change its
  // contents.
  test_support::replaceFile(hive_, hiveWith("/run/b"));
  EXPECT_EQ(deviceNameNow(), "/run/b") << "atomic replace";

  writeHive(hiveWith("/run/c"));  // in place, same size, within the same second
  EXPECT_EQ(deviceNameNow(), "/run/c") << "in-place rewrite of the same size";
  writeHive(hiveWith("/run/d"));
  EXPECT_EQ(deviceNameNow(), "/run/d") << "and again at once";

  // A mode change leaves the contents, size and modification time alone, so a parsed copy from
  // before must not hide that the file can no longer be read.
  ASSERT_EQ(::chmod(hive_.c_str(), 0), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(deviceNameNow(), "open error " + std::to_string(code(ERROR_ACCESS_DENIED))) << "permission change";
  }
  ASSERT_EQ(::chmod(hive_.c_str(), 0644), 0);
  EXPECT_EQ(deviceNameNow(), "/run/d") << "permission given back";

  fs::remove(hive_);
  EXPECT_EQ(deviceNameNow(), "open error " + std::to_string(code(ERROR_FILE_NOT_FOUND))) << "deleted";
  // A new file may be given the inode number that the removal just freed, so the number alone need
  // not show that this is a different file.
  writeHive(hiveWith("/run/e"));
  EXPECT_EQ(deviceNameNow(), "/run/e") << "back again";

  // The valid value comes first and an unterminated line follows it, so getting "/run/f" back
  // would mean that part of a refused file was used.
  writeHive(hiveWith("/run/f") + "\"broken");
  EXPECT_EQ(deviceNameNow(), "open error " + std::to_string(code(ERROR_BADDB))) << "malformed";
  // Asks again because the second open must repeat the error and not fall back on the last good
  // contents.
  EXPECT_EQ(deviceNameNow(), "open error " + std::to_string(code(ERROR_BADDB))) << "still malformed";
}

TEST_F(RegistryChangeTest, AnOldFileWithTheSameTimesIsStillToldApartByItsInode) {
  // Two files with the same size and the same times, set far in the past so neither counts as
  // just changed: only the identity of the file tells them apart.
  const fs::path other = hive_.parent_path() / "other.reg";
  // Both names have the same length, so the two files have the same size. A longer name in one
  // would let the size tell them apart and defeat the test.
  writeHive(hiveWith("/run/1"));
  writeFile(other, hiveWith("/run/2"));
  // The first entry is the access time and the second the modification time. They are set after
  // the writes, which would otherwise move them to the present.
  const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, hive_.c_str(), past, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), past, 0), 0);
  // This open must come before the rename, so that the first file's contents have been read when
  // the second takes its place.
  EXPECT_EQ(deviceNameNow(), "/run/1");
  fs::rename(other, hive_);
  EXPECT_EQ(deviceNameNow(), "/run/2");
}

// The reader's wall clock an hour ahead, for as long as it lives: every file then looks as if it
// had stood unchanged for an hour, and the parsed file is kept between opens while it is the same.
class ClockAnHourAhead {
 public:
  // The setter hands back the clock in use before, which is kept for the destructor. The
  // replacement adds 3600 seconds to the real one, so it goes on running.
  ClockAnHourAhead() : previous_(registry::setHiveWallClock([] { return registry::systemWallSeconds() + 3600; })) {}
  ~ClockAnHourAhead() { registry::setHiveWallClock(previous_); }
  // A copy would put the previous clock back a second time, possibly while another object still
  // needs its own.
  ClockAnHourAhead(const ClockAnHourAhead&) = delete;
  ClockAnHourAhead& operator=(const ClockAnHourAhead&) = delete;

 private:
  registry::WallClock previous_;
};

// A file that has stood a while is kept parsed, not read again: a change to it must still be seen
// at the very next open, however the change is made.
TEST_F(RegistryChangeTest, AChangeToAFileThatHasStoodAWhileIsSeenByTheNextOpen) {
  struct Case {
    const char* name;
    // Takes the path as an argument, so the lambdas capture nothing from the fixture.
    std::function<void(const fs::path&)> change;
    std::string expected;  // what the next open reads
  };
  const std::string noKey = "open error " + std::to_string(code(ERROR_FILE_NOT_FOUND));
  // "/run/old" and "/run/new" are both 8 characters, which keeps the size equal where a case needs
  // it; "/run/newer" has 10. The last case leaves a valid file with only its header, so the open
  // fails because the key is missing and not because the file is malformed.
  const Case cases[] = {
      {"rewritten in place, same size", [](const fs::path& file) { writeFile(file, hiveWith("/run/new")); },
       "/run/new"},
      {"rewritten in place, longer", [](const fs::path& file) { writeFile(file, hiveWith("/run/newer")); },
       "/run/newer"},
      {"replaced by a rename", [](const fs::path& file) { test_support::replaceFile(file, hiveWith("/run/new")); },
       "/run/new"},
      {"emptied of its key", [](const fs::path& file) { writeFile(file, kV5); }, noKey},
  };
  // Outlives the loop, so the opens before and after each change all see the shifted time.
  const ClockAnHourAhead clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeHive(hiveWith("/run/old"));
    // Its times an hour back too, so the change gives it other ones, however fast it follows.
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    // The change then carries a modification time about 3600 seconds later than this one, so the
    // test does not rest on how finely the file system records time.
    ASSERT_EQ(::utimensat(AT_FDCWD, hive_.c_str(), anHourAgo, 0), 0);
    ASSERT_EQ(deviceNameNow(), "/run/old");
    // The second read gives a kept copy the chance to be used before the change; without it the
    // test would only show that a first read works.
    ASSERT_EQ(deviceNameNow(), "/run/old") << "unchanged: the same answer again";
    c.change(hive_);
    EXPECT_EQ(deviceNameNow(), c.expected);
  }
}

TEST_F(RegistryChangeTest, ALargeFileIsReadAndItsMemoryGoesWhenItIsReplaced) {
  // About 1 MiB of valid values, as an overgrown registry file would be.
  std::string big = kV5 + kSection + "\"DeviceName\"=\"/run/big\"\r\n";
  // Stops 64 bytes short of the cap. A line such as "Value12345"="x" with its line end takes 18
  // bytes, so the last one added cannot push the file over the limit and have it refused.
  for (int i = 0; big.size() < registry::kMaxHiveBytes - 64; ++i) {
    big += "\"Value" + std::to_string(i) + "\"=\"x\"\r\n";
  }
  writeHive(big);
  // The memory and time figures are only printed. Whether the test passes depends on the two names
  // read back, so a slow or busy machine cannot fail it.
  const long before = test_support::ProcessResources::now().residentKiB;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(deviceNameNow(), "/run/big");
  // Covers the whole of deviceNameNow(), with the query and the close as well as reading and
  // parsing.
  const auto firstOpen = std::chrono::steady_clock::now() - started;
  const long withBig = test_support::ProcessResources::now().residentKiB;
  writeHive(hiveWith("/run/small"));
  EXPECT_EQ(deviceNameNow(), "/run/small");
  const long after = test_support::ProcessResources::now().residentKiB;
  std::printf("1 MiB registry file: read and parsed in %.1f ms; RSS %ld KiB before, %ld KiB with it, "
              "%ld KiB once it is small again\n",
              std::chrono::duration<double, std::milli>(firstOpen).count(), before, withBig, after);
}

}  // namespace
