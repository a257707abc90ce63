// The floor for the panel's cost: a minimal Qt window that does the panel's device I/O every
// 100 ms with bare system calls and shows what it read. Each command reads the registry file
// afresh (open, read, close) and makes one exchange on a connection of its own (socket, connect,
// send, poll, recv, close); every tenth tick the serial number is read before the ports, as the
// panel does. A text is set only when it differs, so a steady instrument redraws nothing.
//   QUORVANE_REGISTRY=FILE minimal_label
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace {

using platform::UniqueFd;
using Record = std::array<std::uint8_t, 8>;

constexpr std::string_view kDeviceNameEntry = "\"DeviceName\"=\"";
constexpr std::array<std::uint8_t, 4> kMagic = {0x55, 0x49, 0x4F, 0x43};  // "UIOC"
constexpr std::uint8_t kMajorRead = 11;
constexpr std::uint8_t kMinorReadPorts = 0;
constexpr std::uint8_t kMinorSerialNumber = 10;
constexpr std::chrono::milliseconds kReplyBound{1000};

// The driver's socket from the first "DeviceName" entry of the registry file's first 4 KiB
// (the simulated driver writes a file of one key, in UTF-8).
std::optional<sockaddr_un> deviceAddress(const char* registryFile) {
  std::array<char, 4096> text;  // filled by the read; not cleared first, as nothing reads past it
  ssize_t length = 0;
  {
    const UniqueFd file(::open(registryFile, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    length = ::read(file.get(), text.data(), text.size());
  }
  if (length <= 0) return std::nullopt;
  const std::string_view contents(text.data(), static_cast<std::size_t>(length));
  const std::size_t entry = contents.find(kDeviceNameEntry);
  if (entry == std::string_view::npos) return std::nullopt;
  const std::size_t from = entry + kDeviceNameEntry.size();
  const std::size_t to = contents.find('"', from);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (to == std::string_view::npos || to == from || to - from >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, contents.data() + from, to - from);
  return address;
}

// One command record out, its 8-byte reply record back; nothing when the driver did not answer
// properly within a second.
std::optional<Record> command(const char* registryFile, std::uint8_t minor) {
  const std::optional<sockaddr_un> address = deviceAddress(registryFile);
  if (!address) return std::nullopt;
  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::nullopt;
  }
  // Magic, control code 0x222028, 8 bytes in, at most 8 out, then the record.
  const std::array<std::uint8_t, 24> request = {kMagic[0], kMagic[1], kMagic[2], kMagic[3],
                                                0x28, 0x20, 0x22, 0x00, 8, 0, 0, 0, 8, 0, 0, 0,
                                                8, 18, kMajorRead, minor, 255, 255, 0, 0};
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  // Header (magic, status, length) and the record; the driver sends it in one piece, but a reply
  // in pieces is still taken within the bound.
  std::array<std::uint8_t, 20> reply{};
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + kReplyBound;
  while (got < reply.size()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{socket.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::recv(socket.get(), reply.data() + got, reply.size() - got, MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const std::array<std::uint8_t, 8> okHeaderTail = {0, 0, 0, 0, 8, 0, 0, 0};  // status 0, 8 bytes
  if (std::memcmp(reply.data(), kMagic.data(), kMagic.size()) != 0 ||
      std::memcmp(reply.data() + 4, okHeaderTail.data(), okHeaderTail.size()) != 0) {
    return std::nullopt;
  }
  Record record{};
  std::memcpy(record.data(), reply.data() + 12, record.size());
  return record;
}

// Kept out of line so a profile counts the ticks by its calls.
[[gnu::noinline]] std::optional<Record> readPorts(const char* registryFile) {
  return command(registryFile, kMinorReadPorts);
}

[[gnu::noinline]] std::optional<Record> readSerialNumber(const char* registryFile) {
  return command(registryFile, kMinorSerialNumber);
}

QString widthText(const std::optional<Record>& ports) {
  if (!ports) return QStringLiteral("-");
  const int count = (((*ports)[0] & 0x07) << 8) | (*ports)[1];
  return QString::number(count / 100.0, 'f', 3) + QStringLiteral("uS");
}

QString serialText(const std::optional<Record>& serial) {
  if (!serial) return QStringLiteral("-");
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>((*serial)[i]); };
  const std::uint32_t number = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
  return QString::number(number);
}

}  // namespace

int main(int argc, char** argv) {
  const char* registryFile = std::getenv("QUORVANE_REGISTRY");
  if (registryFile == nullptr || registryFile[0] == '\0') {
    std::fprintf(stderr, "minimal_label: set QUORVANE_REGISTRY to the registry file\n");
    return 2;
  }
  QApplication app(argc, argv);
  QLabel widthLabel("-");
  widthLabel.setWindowTitle("Minimal");
  widthLabel.resize(212, 103);
  QLabel serialLabel("-", &widthLabel);
  serialLabel.setGeometry(0, 80, 212, 23);

  int ticksSinceSerial = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticksSinceSerial == 10) {
      ticksSinceSerial = 0;
      const QString serial = serialText(readSerialNumber(registryFile));
      if (serialLabel.text() != serial) serialLabel.setText(serial);
    }
    const QString width = widthText(readPorts(registryFile));
    if (widthLabel.text() != width) widthLabel.setText(width);
  });
  timer.start(100);
  widthLabel.show();
  return QApplication::exec();
}
