#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelvaro {
namespace {

TEST(ParallelThreads, RunPartsRunsEveryPartOnceWithPartZeroOnTheCaller) {
  for (int parts : {1, 2, 3, 7}) {
    SCOPED_TRACE(parts);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
    std::thread::id zero;
    RunParts(parts, [&](int part) {
      runs[static_cast<size_t>(part)] += 1;
      if (part == 0) zero = std::this_thread::get_id();
    });
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(zero, std::this_thread::get_id());
  }
  // Out-of-range counts run one part, or the ceiling.
  std::atomic<int> count{0};
  RunParts(0, [&](int) { count += 1; });
  EXPECT_EQ(count.load(), 1);
  count = 0;
  RunParts(1000, [&](int) { count += 1; });
  EXPECT_EQ(count.load(), kMaxKernelThreads);
}

// A consumer reads rows as the producer publishes them: every row it reads is complete, and
// Finish releases a consumer waiting for rows that never come.
TEST(ParallelThreads, RowProgressHandsOverCompleteRowsAndFinishReleasesWaiters) {
  constexpr int kRows = 500, kWidth = 64;
  std::vector<int> rows(kRows * kWidth, -1);
  RowProgress progress;
  long long sum = 0;
  int lastSeen = 0;
  RunParts(2, [&](int part) {
    if (part == 1) {
      for (int r = 0; r < kRows - 100; ++r) {
        for (int c = 0; c < kWidth; ++c) rows[r * kWidth + c] = r;
        progress.Publish(r + 1);
      }
      progress.Finish();  // the last 100 rows never come
      return;
    }
    for (int r = 0; r < kRows; ++r) {
      lastSeen = progress.WaitFor(r + 1);
      if (lastSeen < r + 1) break;
      for (int c = 0; c < kWidth; ++c) {
        EXPECT_EQ(rows[r * kWidth + c], r);
        sum += rows[r * kWidth + c];
      }
    }
  });
  EXPECT_EQ(lastSeen, kRows - 100);
  EXPECT_EQ(sum, static_cast<long long>(kWidth) * (kRows - 100) * (kRows - 101) / 2);
  EXPECT_EQ(progress.Published(), kRows - 100);
}

TEST(ParallelThreads, PartsForKeepsPartsWorthAThread) {
  EXPECT_EQ(PartsFor(2, 1000, 100), 2);
  EXPECT_EQ(PartsFor(8, 250, 100), 2);
  EXPECT_EQ(PartsFor(8, 50, 100), 1);
  EXPECT_EQ(PartsFor(0, 1000, 100), 1);
  EXPECT_EQ(PartsFor(1, 1000, 0), 1);
}

}  // namespace
}  // namespace kelvaro
