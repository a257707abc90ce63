/*
 * Takes a filesystem path through a fixed sequence: build the address, make the directories,
 * inspect whatever is at the path, remove it if it is a stale socket, then bind, record its
 * identity, set permissions and listen. The judgement itself is in judgeSocketPath(), which makes
 * no system calls and works from the facts open() gathers. The device and inode recorded after
 * bind are what close() compares before it unlinks, so they travel with the object when it is
 * moved.
 */
#include "listening_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace usbiods_sim {
namespace {

constexpr int kBacklog = 128;

std::string errnoText(int error) { return std::strerror(error); }

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A text as long as the buffer is refused too, so at least one zero byte from the initialisation
  // stays behind the path as its terminator.
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Creates the missing directories above the socket, each with `mode`.
std::string makeDirectories(const std::filesystem::path& directory, mode_t mode) {
  // A bare file name has no parent, and the current directory needs no creating.
  if (directory.empty()) return {};
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // mkdir() applies the umask, so the exact mode has to be set afterwards; directories that
      // already existed keep theirs.
      if (::chmod(prefix.c_str(), mode) != 0) return "chmod " + prefix.string() + ": " + errnoText(errno);
    } else if (errno != EEXIST) {
      return "mkdir " + prefix.string() + ": " + errnoText(errno);
    }
  }
  // EEXIST also comes back for a plain file, so the final path is checked for being a directory.
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return directory.string() + ": " + errnoText(errno);
  if (!S_ISDIR(info.st_mode)) return directory.string() + ": not a directory";
  return {};
}

bool answersConnect(const sockaddr_un& address) {
  const platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return true;  // cannot tell: treat as in use rather than risk taking it over
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // Refused means nobody listens and ENOENT that the path is gone; any other error, such as EAGAIN
  // from a full backlog, counts as a live server.
  return !(errno == ECONNREFUSED || errno == ENOENT);
}

}  // namespace

// The tests run in order of precedence: a foreign file is reported as such even if it is also no
// socket, and only our own, silent socket reaches replaceStale.
PathVerdict judgeSocketPath(const ExistingPath& found, uid_t ownUid) {
  if (!found.exists) return PathVerdict::free;
  if (found.owner != ownUid) return PathVerdict::otherOwner;
  if (!found.isSocket) return PathVerdict::notASocket;
  if (found.answers) return PathVerdict::inUse;
  return PathVerdict::replaceStale;
}

std::string_view describe(PathVerdict verdict) {
  switch (verdict) {
    case PathVerdict::free:
      return "free";
    case PathVerdict::replaceStale:
      return "a stale socket of ours";
    case PathVerdict::notASocket:
      return "exists and is not a socket";
    case PathVerdict::otherOwner:
      return "exists and belongs to another user";
    case PathVerdict::inUse:
      return "is a live socket: another driver is serving there";
  }
  return "unknown";
}

ListeningSocket::~ListeningSocket() { close(); }

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : socket_(std::move(other.socket_)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_) {
  other.path_.clear();
}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::move(other.socket_);
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    other.path_.clear();
  }
  return *this;
}

void ListeningSocket::close() {
  // An empty or already closed object must not touch the path, so repeated calls do nothing.
  if (!socket_) return;
  struct stat info {};
  // Only our own socket: someone may have replaced the path since.
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  socket_.reset();
}

ListeningSocket ListeningSocket::open(const std::filesystem::path& path, bool allowAnyUser,
                                      std::string& error) {
  ListeningSocket result;
  const auto address = addressOf(path);
  if (!address) {
    error = path.string() + ": path empty or too long for a Unix socket";
    return result;
  }
  const mode_t directoryMode = allowAnyUser ? 0711 : 0700;
  const mode_t socketMode = allowAnyUser ? 0666 : 0600;
  if (auto why = makeDirectories(path.parent_path(), directoryMode); !why.empty()) {
    error = std::move(why);
    return result;
  }

  ExistingPath found;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    found.exists = true;
    found.isSocket = S_ISSOCK(info.st_mode);
    found.owner = info.st_uid;
    // Only our own sockets are probed; for the rest judgeSocketPath() decides before it looks at
    // answers.
    if (found.isSocket && found.owner == ::geteuid()) found.answers = answersConnect(*address);
  } else if (errno != ENOENT) {
    error = path.string() + ": " + errnoText(errno);
    return result;
  }
  const PathVerdict verdict = judgeSocketPath(found, ::geteuid());
  if (verdict == PathVerdict::replaceStale) {
    // ENOENT is fine here: the stale socket has already gone, which is the aim.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove stale socket " + path.string() + ": " + errnoText(errno);
      return result;
    }
  } else if (verdict != PathVerdict::free) {
    error = "refusing " + path.string() + ": it " + std::string(describe(verdict));
    return result;
  }

  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) {
    error = "socket: " + errnoText(errno);
    return result;
  }
  // The socket must never exist with looser permissions, not even for a moment.
  const mode_t previousMask = ::umask(0177);
  const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  // Saved so that no later call can change it before the message is built.
  const int bindError = errno;
  ::umask(previousMask);
  if (bound != 0) {
    error = "bind " + path.string() + ": " + errnoText(bindError);
    return result;
  }
  if (::lstat(path.c_str(), &info) != 0) {
    error = "stat " + path.string() + ": " + errnoText(errno);
    return result;
  }
  result.socket_ = std::move(socket);
  result.path_ = path;
  result.device_ = info.st_dev;
  result.inode_ = info.st_ino;
  // From here on a failure unlinks the fresh socket (result's destructor).
  if (::chmod(path.c_str(), socketMode) != 0 || ::listen(result.socket_.get(), kBacklog) != 0) {
    error = "chmod/listen " + path.string() + ": " + errnoText(errno);
    // The message is built first because close() makes calls that can overwrite errno.
    result.close();
  }
  return result;
}

}  // namespace usbiods_sim
