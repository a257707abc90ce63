// A listening Unix-domain socket at a path, made so that only its user can reach it, and that
// never takes over a path it does not own.
//
// The directory is created (mode 0700) when missing; the socket is bound under umask 0177 and
// then set to 0600 (0711 and 0666 when any user is allowed). An existing path is only replaced
// when it is a stale socket of ours: another user's file, a non-socket or a live socket refuse.
// The path is unlinked again when the owner goes, if it is still the socket we bound.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace usbiods_sim {

// What is found at the path before binding.
struct ExistingPath {
  bool exists = false;
  bool isSocket = false;
  uid_t owner = 0;
  bool answers = false;  // a connect to it succeeds: someone is serving there
};

enum class PathVerdict { free, replaceStale, notASocket, otherOwner, inUse };

PathVerdict judgeSocketPath(const ExistingPath& found, uid_t ownUid);
std::string_view describe(PathVerdict verdict);

class ListeningSocket {
 public:
  ListeningSocket() = default;
  ~ListeningSocket();
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // Binds and listens at `path` (non-blocking, close-on-exec). On failure the result is not
  // valid() and `error` says why.
  static ListeningSocket open(const std::filesystem::path& path, bool allowAnyUser, std::string& error);

  bool valid() const { return socket_.valid(); }
  int fd() const { return socket_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // Stops listening and removes the path if it is still ours.
  void close();

 private:
  platform::UniqueFd socket_;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace usbiods_sim
