// A file system that stops answering, for tests: a user-space file system of our own, mounted on a
// private directory, that completes its handshake with the kernel and then never answers another
// request. Anything that looks a path up below it waits in the kernel until the file system goes.
// Needs /dev/fuse and the right to mount (root, here); mounted() says whether it could.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/unique_fd.h"

namespace test_support {

class HungFileSystem {
 public:
  explicit HungFileSystem(const std::filesystem::path& mountPoint);
  // Unmounts and ends the connection: every request still waiting fails, so nothing stays stuck.
  ~HungFileSystem();
  HungFileSystem(const HungFileSystem&) = delete;
  HungFileSystem& operator=(const HungFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not mount, when it could not.
  const std::string& problem() const { return problem_; }
  // Requests the kernel has sent since the handshake (each one left unanswered).
  int requestsHeld() const { return held_.load(); }

 private:
  void serve();

  std::filesystem::path mountPoint_;
  platform::UniqueFd device_;
  platform::UniqueFd stop_;  // an event that tells the server to stop
  bool mounted_ = false;
  std::string problem_;
  std::atomic<int> held_{0};
  std::thread server_;
};

}  // namespace test_support
