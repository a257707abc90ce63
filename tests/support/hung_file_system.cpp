/*
 * Speaks just enough of the FUSE protocol to get mounted, then reads requests and leaves them
 * unanswered. The constructor opens the device, mounts and starts one thread in serve(); the
 * destructor detaches the mount, wakes that thread through stop_, joins it and closes the device.
 * The thread uses both descriptors without a lock, so they must be set before it starts and stay
 * open until it is joined.
 */
#include "hung_file_system.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace test_support {

HungFileSystem::HungFileSystem(const std::filesystem::path& mountPoint) : mountPoint_(mountPoint) {
  device_.reset(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!device_) {
    problem_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The kernel ties the mount to the connection behind this descriptor. It reads rootmode as
  // octal, and 40000 is the file type of a directory.
  const std::string options = "fd=" + std::to_string(device_.get()) + ",rootmode=40000,user_id=" +
                              std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
  if (::mount("quorvane-test", mountPoint_.c_str(), "fuse.quorvane-test", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    problem_ = std::string("cannot mount a user-space file system: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  server_ = std::thread([this] { serve(); });
}

HungFileSystem::~HungFileSystem() {
  // Detaching works even while calls are still waiting below the mount point, where a plain
  // unmount would report it busy.
  if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    // Without this wake-up the join below could wait for ever, as serve() polls with no timeout.
    if (::write(stop_.get(), &one, sizeof one) != sizeof one) std::abort();
    server_.join();
  }
  // The last descriptor of the device going ends the connection: every request still waiting on
  // it fails at once.
  device_.reset();
}

void HungFileSystem::serve() {
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 0x100000);
  for (;;) {
    pollfd waiting[2] = {{device_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    // After EINTR both revents are still 0 from the initialiser, so the loop simply polls again.
    if (::poll(waiting, 2, -1) < 0 && errno != EINTR) return;
    if (waiting[1].revents != 0) return;
    if (waiting[0].revents == 0) continue;
    const ssize_t got = ::read(device_.get(), buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;  // ENOENT: a request withdrawn
    // The signed cast matters: a got of -1 must compare as smaller than the header, not as a huge
    // unsigned number.
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // the connection ended
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof in);
    if (in.opcode != FUSE_INIT) {
      ++held_;  // never answered
      continue;
    }
    fuse_init_in init{};
    // Copies no more than arrived; fields a shorter request lacks stay zero.
    std::memcpy(&init, buffer.data() + sizeof in,
                std::min(sizeof init, static_cast<std::size_t>(got) - sizeof in));
    struct {
      fuse_out_header header;
      fuse_init_out body;
    } reply{};
    reply.header.len = sizeof reply;
    // The kernel matches a reply to its request by this number.
    reply.header.unique = in.unique;
    reply.body.major = FUSE_KERNEL_VERSION;
    reply.body.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
    reply.body.max_readahead = init.max_readahead;
    reply.body.max_write = 4096;
    if (::write(device_.get(), &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) return;
  }
}

}  // namespace test_support
