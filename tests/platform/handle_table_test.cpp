// The numbers behind device HANDLEs: never 0 or -1, never reused at once, never someone else's.
#include "platform/linux/handle_table.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

struct Thing {};
using HandleTable = platform::HandleTable<Thing>;

// Makes a separate object per call, so comparing the pointers tells one entry from another.
std::shared_ptr<Thing> device() { return std::make_shared<Thing>(); }

TEST(HandleTable, HandlesArePositiveMultiplesOfFourFromFour) {
  HandleTable table;
  std::vector<HandleTable::Handle> handles;
  for (int i = 0; i < 100; ++i) handles.push_back(table.add(device()));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // Index 0 gives 4 and index 99 gives 400.
    EXPECT_EQ(handles[i], static_cast<HandleTable::Handle>(4 * (i + 1)));
  }
  EXPECT_EQ(table.size(), 100u);
}

TEST(HandleTable, FindAndRemoveOnlyWhatIsOpen) {
  HandleTable table;
  const auto first = device();
  const HandleTable::Handle handle = table.add(first);
  EXPECT_EQ(table.find(handle), first);
  // Covers zero, negatives, numbers between multiples of four, and multiples of four not handed
  // out. None may find or remove the one real entry, which the next line then removes.
  for (const HandleTable::Handle other : {0, -1, 1, 2, 3, handle + 1, handle + 4, 0x7FFFFFFC}) {
    EXPECT_EQ(table.find(other), nullptr) << other;
    EXPECT_EQ(table.remove(other), nullptr) << other;
  }
  EXPECT_EQ(table.remove(handle), first);
  EXPECT_EQ(table.remove(handle), nullptr);
  EXPECT_EQ(table.find(handle), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

TEST(HandleTable, AClosedHandleIsNotReusedAtOnceAndNumbersWrapAround) {
  HandleTable table(16);  // room for 4, 8, 12, 16
  EXPECT_EQ(table.add(device()), 4);
  EXPECT_EQ(table.add(device()), 8);
  // 4 is free again from here, yet the next add must give 12: numbering goes on upward and comes
  // back to 4 only after 16.
  ASSERT_NE(table.remove(4), nullptr);
  EXPECT_EQ(table.add(device()), 12);
  EXPECT_EQ(table.add(device()), 16);
  EXPECT_EQ(table.add(device()), 4);  // wrapped, skipping nothing free
  EXPECT_EQ(table.add(device()), 0);  // full
  ASSERT_NE(table.remove(12), nullptr);
  EXPECT_EQ(table.add(device()), 12);  // 8 and 16 still open: skipped
}

TEST(HandleTable, RefusesNoDevice) {
  HandleTable table;
  // 0 is the failure value here as well as for a full table, so it can't be a handle.
  EXPECT_EQ(table.add(nullptr), 0);
}

TEST(HandleTable, ConcurrentOpensGetDistinctHandles) {
  HandleTable table;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<HandleTable::Handle>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto handle = table.add(device());
        // Each thread appends to its own list, so only the table is contended.
        got[static_cast<std::size_t>(t)].push_back(handle);
        // Removes the even rounds, 250 of 500 per thread, which leaves 4 x 250 = 1000 entries at
        // the end.
        if (i % 2 == 0) table.remove(handle);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<HandleTable::Handle> all;
  for (const auto& each : got) all.insert(each.begin(), each.end());
  // A set drops duplicates, so 2000 members mean that no number was given twice, not even one
  // freed during the run.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kThreads * kEach / 2));
}

}  // namespace
