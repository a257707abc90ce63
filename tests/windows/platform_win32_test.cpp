// The Windows halves of the platform layer: the single-instance mutex (the clock's test is shared).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/instance_lock.h"

namespace {

using platform::InstanceLock;

// The process id keeps test runs going on at the same time from refusing each other's locks.
std::string uniqueName() { return "quorvane-test-" + std::to_string(GetCurrentProcessId()); }

TEST(InstanceLockWin32, TheSecondHolderIsRefusedUntilTheFirstLetsGo) {
  const std::string name = uniqueName();
  InstanceLock first;
  EXPECT_EQ(first.acquire(name), InstanceLock::Result::Acquired);
  EXPECT_TRUE(first.held());
  {
    // Both locks are on one thread, and Windows lets a thread take a mutex it already owns again,
    // so the refusal can't rest on waiting for the mutex alone.
    InstanceLock second;
    EXPECT_EQ(second.acquire(name), InstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.held());
  }
  InstanceLock moved(std::move(first));
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(first.held());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  // Assigning an empty lock must release the mutex that moved held; otherwise third would be
  // refused.
  moved = InstanceLock{};
  InstanceLock third;
  EXPECT_EQ(third.acquire(name), InstanceLock::Result::Acquired) << "released with its owner";
}

TEST(InstanceLockWin32, LivesInTheSessionNamespace) {
  const std::string name = uniqueName() + "-ns";
  InstanceLock lock;
  ASSERT_EQ(lock.acquire(name), InstanceLock::Result::Acquired);
  // OpenMutexA opens an existing mutex and never creates one, so a handle proves the name is in
  // Local\.
  HANDLE existing = OpenMutexA(SYNCHRONIZE, FALSE, ("Local\\" + name).c_str());
  EXPECT_NE(existing, nullptr);
  if (existing != nullptr) CloseHandle(existing);
}

}  // namespace
