/*
 * Checks how the job list splits its work: first the share sizes alone, then which thread ran each
 * job in real runs, and last that a finished run leaves nothing to repeat. A recording helper
 * turns thread ids into small numbers, so the expected splits can be written as plain lists.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "coretech/common/jobs/fileJobList.h"

namespace Drel {
namespace {

TEST(FileJobList, WorkerSharesFollowTheQuarterRule) {
  const struct {
    size_t jobs;
    std::vector<size_t> shares;
  } cases[] = {
      {0, {}}, {1, {1}}, {2, {1, 1}}, {3, {1, 1, 1}}, {4, {1, 1, 1}}, {5, {2, 1, 1}}, {7, {2, 2, 2}}, {8, {2, 2, 2}},
      {11, {3, 3, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileJobWorkerShares(c.jobs), c.shares) << c.jobs << " jobs";
  }
}

// Which thread ran each job, as thread numbers in order of first appearance
// (the calling thread is -1).
std::vector<int> RunAndRecordThreads(size_t numJobs) {
  std::mutex mutex;
  std::map<size_t, std::thread::id> ranOn;
  FileJobList<size_t> jobs([&](const size_t& job) {
    // Workers and the caller run this function at the same time, so the map needs a lock of its
    // own.
    std::lock_guard<std::mutex> lock(mutex);
    ranOn[job] = std::this_thread::get_id();
  });
  for (size_t i = 0; i < numJobs; ++i) jobs.Add(i);
  jobs.Run();

  std::map<std::thread::id, int> numbers;
  std::vector<int> out;
  for (const auto& job : ranOn) {
    if (job.second == std::this_thread::get_id()) {
      out.push_back(-1);
      continue;
    }
    // ranOn is walked in job order, so numbers follow job index rather than finishing time. An id
    // seen before is not inserted again, and first then points at its existing number.
    const auto inserted = numbers.emplace(job.second, static_cast<int>(numbers.size()));
    out.push_back(inserted.first->second);
  }
  return out;
}

TEST(FileJobList, ConsecutiveSlicesGoToWorkersAndTheRestToTheCaller) {
  EXPECT_EQ(RunAndRecordThreads(5), (std::vector<int>{0, 0, 1, 2, -1}));
  EXPECT_EQ(RunAndRecordThreads(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(RunAndRecordThreads(9), (std::vector<int>{0, 0, 0, 1, 1, 2, 2, -1, -1}));
  EXPECT_TRUE(RunAndRecordThreads(0).empty());
}

TEST(FileJobList, TheListIsEmptyAfterARun) {
  int runs = 0;
  FileJobList<int> jobs([&](const int&) { ++runs; });
  jobs.Add(1);
  jobs.Run();
  jobs.Run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace Drel
