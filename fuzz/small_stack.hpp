#pragma once
// Runs a reader on a thread with a small stack. Server bodies may be 16 MiB,
// far past the inputs a fuzzer tries, so a reader that recurses once per
// level of JSON nesting would only overflow on a real answer; on this stack
// the fuzzer's own bound of nesting is already enough to show it. One worker
// thread is kept for the whole run, since starting one per input would cost
// more than most readers do.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace keepctl::fuzz {

// Room for a reader that does not recurse per level, sanitizers included.
inline constexpr std::size_t kSmallStackBytes = 256 * 1024;

class SmallStackWorker {
 public:
  SmallStackWorker() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kSmallStackBytes) != 0) std::abort();
    if (pthread_create(&thread_, &attr, &SmallStackWorker::loop, this) != 0) std::abort();
    pthread_attr_destroy(&attr);
  }
  SmallStackWorker(const SmallStackWorker&) = delete;
  SmallStackWorker& operator=(const SmallStackWorker&) = delete;
  // Never destroyed (see worker()), so the thread is never joined.
  ~SmallStackWorker() = delete;

  // Runs job on the worker and returns when it is done.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    job_ = &job;
    changed_.notify_all();
    changed_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  static void* loop(void* self) {
    auto& worker = *static_cast<SmallStackWorker*>(self);
    std::unique_lock lock(worker.mutex_);
    for (;;) {
      worker.changed_.wait(lock, [&worker] { return worker.job_ != nullptr; });
      (*worker.job_)();
      worker.job_ = nullptr;
      worker.changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  pthread_t thread_{};
};

// Runs fn on the process's one small-stack worker.
inline void onSmallStack(const std::function<void()>& fn) {
  // Leaked on purpose: the worker loops until the process ends.
  static SmallStackWorker* const worker = new SmallStackWorker();
  worker->run(fn);
}

}  // namespace keepctl::fuzz
