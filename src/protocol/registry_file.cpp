/*
 * Parses registry-export text into a Hive of keys and values, and provides the lookups and text
 * conversions around it. Parser::decode turns UTF-16 input into UTF-8, run cuts the text into
 * lines, and processLine passes them on by state: header, body, or continuation of a hex value. A
 * section line selects the Key that the following value lines change, and the first problem ends
 * the parse with its line number. Hive and Key index their entries by folded name, so lookups
 * ignore ASCII case, and number them so that insertion order can be recovered.
 */
#include "protocol/registry_file.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace registry {
namespace {

constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderRegedit4 = "REGEDIT4";

// The full names are the ones accepted; a short form such as HKLM fails in keyPathProblem.
constexpr std::array<std::string_view, 5> kRootNames = {
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
    "HKEY_CURRENT_CONFIG"};

// Folds ASCII letters alone and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
char foldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal is given no end for b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldChar(x) == foldChar(y); });
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Returns -1 for a character that is not a hex digit; callers use the sign as the test.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a key path is malformed, or nullptr when it is fine. One trailing backslash is allowed.
const char* keyPathProblem(std::string_view path) {
  // Only one backslash comes off. A root name followed by two still ends in one, which leaves an
  // empty last component and is refused below.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return "empty key path";
  bool first = true;
  for (;;) {
    const std::size_t end = path.find('\\');
    const std::string_view component = path.substr(0, end);
    if (component.empty()) return "empty key name in the path (two backslashes in a row?)";
    // Just the first component has to be a root; deeper names may be anything that is not empty.
    if (first && std::none_of(kRootNames.begin(), kRootNames.end(),
                              [&](std::string_view root) { return equalsNoCase(root, component); })) {
      return "the path does not start with a root key such as HKEY_LOCAL_MACHINE";
    }
    first = false;
    if (end == std::string_view::npos) return nullptr;
    path.remove_prefix(end + 1);
  }
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which convertUtf16Le ensures.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The caller makes sure two bytes are left at i. Going through unsigned char keeps a byte of 0x80
// or more from being sign-extended.
std::uint32_t unitAt(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
}

// Converts UTF-16LE to UTF-8 into `out`. On failure returns false with `out` holding what was
// converted before the bad unit (the caller counts its lines to say where).
bool convertUtf16Le(std::string_view bytes, std::string& out) {
  // One and a half bytes per UTF-16 unit is a capacity hint, not a limit; the string grows if the
  // text needs more.
  out.reserve(out.size() + bytes.size() / 2 * 3 / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes.size() - i < 2) return false;
    const std::uint32_t unit = unitAt(bytes, i);
    i += 2;
    // A low surrogate is valid only right after a high one, and the branch below consumes that
    // pair together.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (bytes.size() - i < 2) return false;
      const std::uint32_t low = unitAt(bytes, i);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 2;
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      appendUtf8(out, unit);
    }
  }
  return true;
}

// A cursor over one line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool atEnd() const { return pos_ >= text_.size(); }
  // Does no bounds check, so callers test atEnd first.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }
  void skipBlanks() {
    while (!atEnd() && isBlank(peek())) advance();
  }
  bool consume(char c) {
    if (atEnd() || peek() != c) return false;
    advance();
    return true;
  }
  bool consumeWordNoCase(std::string_view word) {
    // On a mismatch the position stays put, which lets processValue try one data form after
    // another.
    if (text_.size() - pos_ < word.size() || !equalsNoCase(text_.substr(pos_, word.size()), word)) return false;
    pos_ += word.size();
    return true;
  }
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads a quoted string starting at the opening quote; only \\ and \" are escapes.
const char* readQuoted(LineCursor& cursor, std::string& out) {
  // Returns nullptr on success, otherwise the error text. Characters are appended to out as they
  // are read, so after an error it may hold part of the string.
  if (!cursor.consume('"')) return "expected '\"'";
  for (;;) {
    if (cursor.atEnd()) return "unterminated string (missing closing '\"')";
    const char c = cursor.peek();
    cursor.advance();
    if (c == '"') return nullptr;
    if (c == '\\') {
      if (cursor.atEnd()) return "unterminated string (it ends in a backslash)";
      const char escaped = cursor.peek();
      // A path has to be written with doubled backslashes: "C:\\temp" reads as C:\temp, while
      // "C:\temp" fails at the t.
      if (escaped != '\\' && escaped != '"') return "bad escape in string: only \\\\ and \\\" are allowed";
      cursor.advance();
      out.push_back(escaped);
    } else {
      out.push_back(c);
    }
  }
}

// After a value that may carry a trailing comment: only blanks, or a ';' comment.
bool onlyCommentLeft(LineCursor& cursor) {
  cursor.skipBlanks();
  return cursor.atEnd() || cursor.peek() == ';';
}

// Serves one run: the state, the line count and the hive are not reset afterwards, so parseHive
// makes a new Parser for each call.
class Parser {
 public:
  std::variant<Hive, ParseError> run(std::string_view bytes);

 private:
  enum class State { Header, Body, HexContinuation };

  // A hex value being read, possibly over several lines.
  struct PendingHex {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    bool afterByte = false;  // the last token was a byte, so the next must be a comma
    // Kept for finishHex, which may report an error when line_ has already moved on to a
    // continuation line.
    std::size_t firstLine = 0;
  };

  bool decode(std::string_view bytes);
  bool processLine(std::string_view line);
  bool processHeader(std::string_view line);
  bool processSection(std::string_view line);
  bool processValue(std::string_view line);
  bool readHexFragment(std::string_view fragment, bool firstLine);
  bool finishHex();
  // Both forms return false, so a step can record its error and stop in one return statement.
  bool fail(std::string message) { return fail(line_, std::move(message)); }
  bool fail(std::size_t line, std::string message) {
    error_ = ParseError{line, std::move(message)};
    return false;
  }

  std::string decoded_;   // the text when it had to be converted from UTF-16
  // Views either the caller's bytes or decoded_, so neither may change while the lines are being
  // read.
  std::string_view text_;  // the text to parse, UTF-8 or 8-bit
  Hive hive_;
  State state_ = State::Header;
  // Decides in finishHex whether string data given in hex is UTF-16LE or already 8-bit.
  bool version5_ = true;
  Key* section_ = nullptr;       // the key the values belong to
  bool deletedSection_ = false;  // inside a [-KEY] section
  PendingHex hex_;
  std::size_t line_ = 0;
  ParseError error_;
};

bool Parser::decode(std::string_view bytes) {
  const auto startsWith = [&](std::initializer_list<unsigned char> prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](unsigned char p, char b) { return p == static_cast<unsigned char>(b); });
  };
  bool utf16 = false;
  if (startsWith({0xFF, 0xFE})) {
    bytes.remove_prefix(2);
    utf16 = true;
  } else if (startsWith({'W', 0, 'i', 0}) || startsWith({'R', 0, 'E', 0})) {
    // Without a byte order mark, the first two letters of either header, each followed by a zero
    // byte, reveal UTF-16LE.
    utf16 = true;
  } else if (startsWith({0xEF, 0xBB, 0xBF})) {
    bytes.remove_prefix(3);
  }
  if (!utf16) {
    // Text that is not UTF-16 is used in place, without a copy and without checking that it is
    // UTF-8.
    text_ = bytes;
    return true;
  }
  if (!convertUtf16Le(bytes, decoded_)) {
    const auto newlines = std::count(decoded_.begin(), decoded_.end(), '\n');
    return fail(static_cast<std::size_t>(newlines) + 1,
                "not valid UTF-16 text (odd number of bytes or an unpaired surrogate)");
  }
  text_ = decoded_;
  return true;
}

std::variant<Hive, ParseError> Parser::run(std::string_view bytes) {
  if (bytes.size() > kMaxHiveBytes) return ParseError{0, "the file is larger than 1 MiB"};
  if (!decode(bytes)) return error_;

  std::size_t pos = 0;
  while (pos < text_.size()) {
    const std::size_t end = text_.find('\n', pos);
    std::string_view line = text_.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A newline at the very end leaves pos at the end of the text, so no extra empty line is
    // processed.
    pos = (end == std::string_view::npos) ? text_.size() : end + 1;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!processLine(line)) return error_;
  }

  // Body is the one state in which the text may end. Header can remain only if there was no line
  // at all, since the first line either leads to Body or fails.
  switch (state_) {
    case State::Header:
      return ParseError{1, "empty file: the first line must be \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""};
    case State::HexContinuation:
      return ParseError{line_, "hex data continues past the end of the file (the file is truncated)"};
    case State::Body:
      break;
  }
  // hive_ is a member, so without the move the whole tree would be copied into the result.
  return std::move(hive_);
}

bool Parser::processLine(std::string_view line) {
  // Tested ahead of the state, so it applies to comments, the header and hex data alike.
  if (line.find('\0') != std::string_view::npos) return fail("NUL character in the line");
  switch (state_) {
    case State::Header:
      return processHeader(line);
    case State::HexContinuation:
      // A continuation claims the line before the tests for blanks, comments and sections below; a
      // blank or comment-only line in the middle of hex data is therefore an error.
      return readHexFragment(line, false);
    case State::Body:
      break;
  }
  const std::string_view content = trimLeft(line);
  if (content.empty() || content.front() == ';') return true;
  if (content.front() == '[') return processSection(content);
  if (content.front() == '"' || content.front() == '@') return processValue(content);
  return fail("not a key section, value, comment or blank line");
}

bool Parser::processHeader(std::string_view line) {
  // Blanks are allowed after the header but not before it, and its case must match exactly.
  const std::string_view header = trimRight(line);
  if (header == kHeaderVersion5) {
    version5_ = true;
  } else if (header == kHeaderRegedit4) {
    version5_ = false;
  } else {
    return fail("not a registry file: the first line must be \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
  }
  state_ = State::Body;
  return true;
}

bool Parser::processSection(std::string_view line) {
  line = trimRight(line);
  // The closing bracket has to be the last character after trimming, so a ']' further in stays
  // part of the key name.
  if (line.size() < 2 || line.back() != ']') return fail("key section line does not end with ']'");
  std::string_view path = line.substr(1, line.size() - 2);
  const bool deletion = !path.empty() && path.front() == '-';
  if (deletion) path.remove_prefix(1);
  if (const char* problem = keyPathProblem(path)) return fail(problem);
  if (deletion) {
    // Deletion acts at once on what has been read so far; a later section can create the same key
    // again.
    hive_.removeKeyTree(path);
    section_ = nullptr;
    deletedSection_ = true;
  } else {
    // ensureKey returns null just for a malformed path, which keyPathProblem has ruled out, so
    // section_ is set. A repeated section reopens the existing key and adds to it.
    section_ = hive_.ensureKey(path);
    deletedSection_ = false;
  }
  return true;
}

bool Parser::processValue(std::string_view line) {
  // section_ is null here too, so this test has to come first to give the more exact message.
  if (deletedSection_) return fail("value line under a key deletion ([-KEY]) section");
  if (section_ == nullptr) return fail("value line before the first key section");

  LineCursor cursor(line);
  std::string name;
  // '@' is the key's default value and leaves the name empty, the same name that "" gives.
  if (!cursor.consume('@')) {
    if (const char* problem = readQuoted(cursor, name)) return fail(problem);
  }
  cursor.skipBlanks();
  if (!cursor.consume('=')) return fail("expected '=' after the value name");
  cursor.skipBlanks();

  if (cursor.consume('-')) {
    cursor.skipBlanks();
    if (!cursor.atEnd()) return fail("unexpected text after '-'");
    // Deleting a value that is not there is no error.
    section_->removeValue(name);
    return true;
  }
  if (!cursor.atEnd() && cursor.peek() == '"') {
    std::string text;
    if (const char* problem = readQuoted(cursor, text)) return fail(problem);
    cursor.skipBlanks();
    // The string and '-' forms accept nothing but blanks after them, whereas dword and hex also
    // allow a comment.
    if (!cursor.atEnd()) return fail("unexpected text after the closing '\"'");
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // The stored data includes the terminator: "ab" becomes 61 62 00.
    data.push_back(0);
    section_->setValue(Value{std::move(name), kTypeString, std::move(data)});
    return true;
  }
  if (cursor.consumeWordNoCase("dword:")) {
    std::uint32_t number = 0;
    std::size_t digits = 0;
    while (!cursor.atEnd() && hexDigitValue(cursor.peek()) >= 0) {
      // Eight digits fill 32 bits, so the limit keeps the shift from losing any; leading zeros
      // count as digits.
      if (++digits > 8) return fail("dword has more than 8 hex digits");
      number = (number << 4) | static_cast<std::uint32_t>(hexDigitValue(cursor.peek()));
      cursor.advance();
    }
    if (digits == 0) return fail("dword needs 1 to 8 hex digits");
    if (!onlyCommentLeft(cursor)) return fail("unexpected text after the dword");
    // Stored low byte first: dword:00000102 becomes 02 01 00 00.
    std::vector<std::uint8_t> data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                      static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    section_->setValue(Value{std::move(name), kTypeDword, std::move(data)});
    return true;
  }
  if (cursor.consumeWordNoCase("hex")) {
    // Plain hex: is binary; a number in brackets, itself in hex, replaces the type, so hex(b):
    // gives type 11.
    std::uint32_t type = kTypeBinary;
    if (cursor.consume('(')) {
      type = 0;
      std::size_t digits = 0;
      while (!cursor.atEnd() && hexDigitValue(cursor.peek()) >= 0) {
        if (++digits > 8) return fail("hex(type) has more than 8 hex digits");
        type = (type << 4) | static_cast<std::uint32_t>(hexDigitValue(cursor.peek()));
        cursor.advance();
      }
      if (digits == 0 || !cursor.consume(')')) return fail("bad hex(type): expected hex digits and ')'");
    }
    if (!cursor.consume(':')) return fail("expected ':' after hex");
    // Starts a fresh record in place of the last value's, so no bytes or comma state carry over.
    hex_ = PendingHex{std::move(name), type, {}, false, line_};
    return readHexFragment(cursor.rest(), true);
  }
  return fail("unrecognised value data: expected \"text\", dword:, hex:, hex(N): or -");
}

// One line's worth of comma-separated hex bytes, ending either the value or (with a trailing
// backslash) continuing onto the next line. Bytes may not be split across lines.
bool Parser::readHexFragment(std::string_view fragment, bool firstLine) {
  // The comment goes first, so a backslash inside it does not continue the value: in "01,02 ;x\"
  // the data ends at 02.
  if (const std::size_t comment = fragment.find(';'); comment != std::string_view::npos) {
    fragment = fragment.substr(0, comment);
  }
  fragment = trimRight(trimLeft(fragment));
  const bool continues = !fragment.empty() && fragment.back() == '\\';
  if (continues) fragment = trimRight(fragment.substr(0, fragment.size() - 1));
  // On the first line an empty fragment is fine: "hex:" alone makes a value without bytes.
  if (!firstLine && fragment.empty()) return fail("hex data continues onto a blank line");

  LineCursor cursor(fragment);
  for (;;) {
    cursor.skipBlanks();
    if (cursor.atEnd()) break;
    if (cursor.consume(',')) {
      // afterByte lives in hex_ and so spans lines: "01,\" followed by "02" is valid, but "01\"
      // followed by "02" lacks a comma. A comma after the last byte is accepted.
      if (!hex_.afterByte) return fail("empty byte in hex data (a comma with no byte before it)");
      hex_.afterByte = false;
      continue;
    }
    if (hex_.afterByte) return fail("missing comma between hex bytes");
    const int high = hexDigitValue(cursor.peek());
    cursor.advance();
    // A byte takes exactly two adjacent digits; in "1,02" the comma is read as the low digit and
    // gives -1, so the value fails.
    const int low = cursor.atEnd() ? -1 : hexDigitValue(cursor.peek());
    if (high < 0 || low < 0) return fail("bad hex byte: expected two hex digits");
    cursor.advance();
    hex_.bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
    hex_.afterByte = true;
  }

  if (continues) {
    state_ = State::HexContinuation;
    return true;
  }
  state_ = State::Body;
  // The value is stored only here, once its last line has been read, so a value that is cut off
  // never reaches the key.
  return finishHex();
}

bool Parser::finishHex() {
  std::vector<std::uint8_t> data = std::move(hex_.bytes);
  // The other types keep their bytes as they are, and so does string data under REGEDIT4.
  const bool stringType = hex_.type == kTypeString || hex_.type == kTypeExpandString || hex_.type == kTypeMultiString;
  if (stringType && version5_) {
    // A version-5 export writes string data in hex as UTF-16LE; the model keeps 8-bit text.
    const std::string_view utf16(reinterpret_cast<const char*>(data.data()), data.size());
    const std::optional<std::string> text = utf16LeToUtf8(utf16);
    if (!text) return fail(hex_.firstLine, "string data in hex is not valid UTF-16LE text");
    // The terminator is converted with the text: 61 00 00 00 becomes 61 00.
    data.assign(text->begin(), text->end());
  }
  // section_ is still the key that processValue checked, because no section line is handled while
  // a hex value continues.
  section_->setValue(Value{std::move(hex_.name), hex_.type, std::move(data)});
  return true;
}

}  // namespace

// Key -------------------------------------------------------------------------------------------

Key::Key(std::string path) : path_(std::move(path)) {}

// The result points into the key's own storage, or is null when there is no such value.
const Value* Key::findValue(std::string_view name) const {
  const auto it = values_.find(foldCase(name));
  return it == values_.end() ? nullptr : &it->second.value;
}

void Key::setValue(Value value) {
  std::string folded = foldCase(value.name);
  if (const auto it = values_.find(folded); it != values_.end()) {
    // Replacing keeps the old place in the order but takes the new value whole, including the
    // spelling of its name.
    it->second.value = std::move(value);
    return;
  }
  // A value that was removed and set again gets a new number and so moves to the end.
  values_.emplace(std::move(folded), Slot{std::move(value), nextOrder_++});
}

bool Key::removeValue(std::string_view name) { return values_.erase(foldCase(name)) > 0; }

// The map is walked by folded name, so the slots are sorted by their numbers to restore insertion
// order. The pointers refer to values the key still owns.
std::vector<const Value*> Key::valuesInOrder() const {
  std::vector<const Slot*> slots;
  slots.reserve(values_.size());
  for (const auto& entry : values_) slots.push_back(&entry.second);
  std::sort(slots.begin(), slots.end(), [](const Slot* a, const Slot* b) { return a->order < b->order; });
  std::vector<const Value*> values;
  values.reserve(slots.size());
  for (const Slot* slot : slots) values.push_back(&slot->value);
  return values;
}

// The order numbers are left out, so two keys filled in a different order can be equal; the paths
// must match in case as well.
bool operator==(const Key& a, const Key& b) {
  return a.path_ == b.path_ &&
         std::equal(a.values_.begin(), a.values_.end(), b.values_.begin(), b.values_.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && x.second.value == y.second.value; });
}

// Hive ------------------------------------------------------------------------------------------

const Key* Hive::findKey(std::string_view path) const {
  // Finds keys that have an entry of their own. A key known just as the parent of another gives
  // null here, though keyExists reports it.
  const std::optional<std::string> canonical = canonicalKeyPath(path);
  if (!canonical) return nullptr;
  const auto it = keys_.find(foldCase(*canonical));
  return it == keys_.end() ? nullptr : &it->second.key;
}

bool Hive::keyExists(std::string_view path) const {
  const std::optional<std::string> canonical = canonicalKeyPath(path);
  if (!canonical) return false;
  if (canonical->find('\\') == std::string::npos) return true;  // a predefined root
  const std::string folded = foldCase(*canonical);
  if (keys_.count(folded) != 0) return true;
  // The backslash keeps a sibling such as "software2" from counting as below "software". It also
  // needs its own search, since names like "software x" sort between the key and its children.
  const std::string prefix = folded + '\\';
  const auto below = keys_.lower_bound(prefix);
  return below != keys_.end() && below->first.compare(0, prefix.size(), prefix) == 0;
}

Key* Hive::ensureKey(std::string_view path) {
  std::optional<std::string> canonical = canonicalKeyPath(path);
  if (!canonical) return nullptr;
  std::string folded = foldCase(*canonical);
  if (const auto it = keys_.find(folded); it != keys_.end()) return &it->second.key;
  // No entries are made for the parents; keyExists infers them from the path. The key keeps the
  // spelling it was first given.
  const auto inserted = keys_.emplace(std::move(folded), Slot{Key(std::move(*canonical)), nextOrder_++});
  return &inserted.first->second.key;
}

void Hive::removeKeyTree(std::string_view path) {
  const std::optional<std::string> canonical = canonicalKeyPath(path);
  if (!canonical) return;
  const std::string folded = foldCase(*canonical);
  // The key itself does not start with the prefix, so it is erased separately; its descendants
  // sort next to each other from the prefix on.
  keys_.erase(folded);
  const std::string prefix = folded + '\\';
  auto it = keys_.lower_bound(prefix);
  while (it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = keys_.erase(it);
}

std::vector<const Key*> Hive::keysInOrder() const {
  std::vector<const Slot*> slots;
  slots.reserve(keys_.size());
  for (const auto& entry : keys_) slots.push_back(&entry.second);
  // Sorted by number for the same reason as in valuesInOrder: the map itself runs by folded path.
  std::sort(slots.begin(), slots.end(), [](const Slot* a, const Slot* b) { return a->order < b->order; });
  std::vector<const Key*> keys;
  keys.reserve(slots.size());
  for (const Slot* slot : slots) keys.push_back(&slot->key);
  return keys;
}

bool operator==(const Hive& a, const Hive& b) {
  // Walks both maps in folded order and ignores the order numbers, so hives built in a different
  // order can be equal.
  return std::equal(a.keys_.begin(), a.keys_.end(), b.keys_.begin(), b.keys_.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && x.second.key == y.second.key; });
}

// Free functions --------------------------------------------------------------------------------

std::variant<Hive, ParseError> parseHive(std::string_view bytes) { return Parser{}.run(bytes); }

std::string foldCase(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), foldChar);
  return folded;
}

std::optional<std::string> canonicalKeyPath(std::string_view path) {
  if (keyPathProblem(path) != nullptr) return std::nullopt;
  // The check above has refused an empty path, so back() is valid. Case is kept, which is why the
  // lookups fold the result themselves.
  if (path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

std::optional<std::string> utf16LeToUtf8(std::string_view utf16le) {
  std::string out;
  // The partly converted text is dropped on failure; Parser::decode calls convertUtf16Le directly
  // because it needs that part to find the line.
  if (!convertUtf16Le(utf16le, out)) return std::nullopt;
  return out;
}

std::optional<std::string> utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  // Two bytes per input byte is the most the result can need: ASCII doubles, and longer sequences
  // keep their size or shrink.
  out.reserve(utf8.size() * 2);
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])); };
  const auto putUnit = [&](std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::uint32_t lead = byteAt(i);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (utf8.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint32_t next = byteAt(i + k);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Surrogates and
    // values past 0x10FFFF have no valid UTF-8 form either.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // Splits the twenty bits above 0x10000 into two halves, the reverse of convertUtf16Le:
      // 0x1F600 leaves 0xF600, which gives D83D and DE00.
      putUnit(0xD800 + ((cp - 0x10000) >> 10));
      putUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      putUnit(cp);
    }
    i += length;
  }
  return out;
}

}  // namespace registry
