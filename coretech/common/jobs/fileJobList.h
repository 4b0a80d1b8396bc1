// The job runner of the start-up loaders: the jobs of one load are spread
// over up to three short-lived worker threads and the calling thread, and
// every thread has finished when Run returns.
//
// With n jobs, q = n / 4 and r = n % 4: worker threads start in turn, each
// taking the next q + 1 jobs while r lasts and q jobs after that, until no
// jobs are left to hand out (so fewer than four jobs start only that many
// threads, one job each); the caller runs what is left, in order.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "drel/util/logging/logging.h"
#include "drel/util/threading/threadSignalStack.h"

namespace Drel {

// The number of jobs each started worker takes, in start order.
inline std::vector<size_t> FileJobWorkerShares(size_t numJobs) {
  constexpr size_t kMaxWorkers = 3;
  size_t quotient = numJobs / 4;
  size_t remainder = numJobs % 4;
  std::vector<size_t> shares;
  while (shares.size() < kMaxWorkers && (quotient > 0 || remainder > 0)) {
    if (remainder > 0) {
      shares.push_back(quotient + 1);
      --remainder;
    } else {
      shares.push_back(quotient);
    }
  }
  return shares;
}

template <typename Job>
class FileJobList {
 public:
  using JobFunction = std::function<void(const Job&)>;

  explicit FileJobList(JobFunction jobFunction) : _jobFunction(std::move(jobFunction)) {}

  void Add(Job job) {
    std::lock_guard<std::mutex> lock(_mutex);
    _jobs.push_back(std::move(job));
  }

  // Runs every job, then clears the list. A worker that cannot be started
  // leaves its share to the calling thread.
  void Run() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::thread> workers;
    size_t next = 0;
    for (const size_t share : FileJobWorkerShares(_jobs.size())) {
      const size_t begin = next;
      const size_t end = begin + share;
      try {
        workers.emplace_back([this, begin, end] {
          const Util::ThreadSignalStack signalStack;
          RunRange(begin, end);
        });
      } catch (const std::system_error& failure) {
        LOG_WARNING("FileJobList.Run.ThreadNotStarted", "Running %zu jobs on the calling thread: %s", share,
                    failure.what());
        break;
      }
      next = end;
    }
    RunRange(next, _jobs.size());
    for (std::thread& worker : workers) {
      worker.join();
    }
    _jobs.clear();
  }

 private:
  void RunRange(size_t begin, size_t end) const {
    for (size_t i = begin; i < end; ++i) {
      _jobFunction(_jobs[i]);
    }
  }

  const JobFunction _jobFunction;
  std::mutex _mutex;
  std::vector<Job> _jobs;
};

}  // namespace Drel
