// Work split over threads inside one kernel call: a few parts run at once, and a row counter
// one thread publishes and another waits on. Kernels take the number of threads they may use
// as a parameter (1: everything on the calling thread, the plain order); the program decides
// it (KELVARO_THREADS, the cores online, fewer when several images run at once).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kelvaro {

// The most threads one kernel call uses.
inline constexpr int kMaxKernelThreads = 64;
// The variable through which a user sets the threads of one load or save (read by start-up).
inline constexpr const char* kThreadsVariable = "KELVARO_THREADS";

// Runs part(0) .. part(parts - 1) and returns when every one has returned: part 0 on the
// calling thread, each other part on a thread of its own. A part whose thread cannot be
// started runs on the calling thread after part 0, so the work is done either way and a part
// never waits for a later one (use RowProgress only from a part to an earlier-numbered one, or
// make the waiting part able to do the work itself).
void RunParts(int parts, const std::function<void(int part)>& part);

// Rows (or any units) finished by one thread and waited for by others. Counts only go up;
// Finish (always called by the producer at its end, also after a failure) wakes every waiter
// for good. A lock per call: units are rows or bands, thousands per image at most.
class RowProgress {
 public:
  // `rows` units are complete; their writes are visible to a thread that WaitFor returns to.
  void Publish(int rows) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = std::max(done_, rows);
    }
    changed_.notify_all();
  }
  // No more units will come: waiters return whatever was published.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }
  // Blocks until at least `rows` units are published or the producer finished; returns the
  // count published (below `rows` only after Finish).
  int WaitFor(int rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= rows || finished_; });
    return done_;
  }
  int Published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
  bool finished_ = false;
};

// How many parts of `units` units are worth threads: at most `threads`, and no part smaller
// than `minimumUnits` (at least one part).
inline int PartsFor(int threads, int64_t units, int64_t minimumUnits) {
  const int64_t byWork = minimumUnits > 0 ? units / minimumUnits : units;
  return static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(threads, byWork), 1,
                                              kMaxKernelThreads));
}

}  // namespace kelvaro
