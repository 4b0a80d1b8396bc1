/*
 * Keeps one sensor's state in a static that outlives each manager object and leaves the device
 * work to a single thread. The public methods add to a queue or read flags and the latest sweep;
 * the loop takes at most one command per pass, answers its callback, then reads a sweep or sleeps,
 * as the ranging flag says. Set-up has to come before a start, because it opens the device and
 * stores the descriptor that the later requests use. On removal the thread is told to stop and
 * closes the device itself on its way out.
 */
#include "timeOfFlight/tofSensor.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/logging/logging.h"
#include "drel/util/threading/threadSignalStack.h"
#include "timeOfFlight/tofCalibration.h"
#include "timeOfFlight/tofDeviceIO.h"
#include "timeOfFlight/tofLog.h"

namespace Drel {
namespace Moxet {

namespace {

constexpr int kRightSensorIndex = 1;
constexpr int kRangingTimingBudget_us = 32000;
constexpr std::chrono::milliseconds kIdlePollPeriod{32};

// Not read by the library; the user process's console shows it.
bool kStartToF = false;
Util::ConsoleVar<bool> sStartToFVar("kStartToF", "ToF", &kStartToF, false, true, true);

struct SensorState;
void StopWorker(SensorState& state);

// The one sensor's state. It is made by the first manager, after everything
// the worker touches, and so goes before any of it at exit; it waits for a
// worker still running first.
struct SensorState {
  // Destroying a std::thread that is still joinable ends the process, so the worker has to be
  // joined or detached before the members go.
  ~SensorState() { StopWorker(*this); }

  // Guards the queue and the calibration pair below. The stop flag is also set under it, for the
  // sake of the waiting worker.
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<ToFSensor::Command> queue;
  uint32_t calibrationDistance_mm = 0;
  float calibrationReflectance = 0.0f;

  // Atomic because callers and the worker read these without taking a lock.
  std::atomic<bool> ranging{false};
  std::atomic<bool> calibrating{false};
  std::atomic<bool> stop{false};

  // Guards newData and latest together, so a reader cannot see the flag of one sweep with the
  // table of another.
  std::mutex dataMutex;
  bool newData = false;
  RangeDataRaw latest;

  std::mutex logPathMutex;
  std::string logPath = "/";

  std::thread worker;
};

SensorState& State() {
  static SensorState state;
  return state;
}

// Sets the stop flag and waits for the worker to end its pass.
void StopWorker(SensorState& state) {
  {
    // The worker tests stop under this mutex before it sleeps. Setting the flag without the lock
    // could fall between that test and the sleep, and the notification would be lost until the
    // poll period ran out.
    std::lock_guard<std::mutex> lock(state.queueMutex);
    state.stop = true;
  }
  state.queueChanged.notify_one();
  // True when an earlier call has already joined or detached the worker, as when the state is
  // destroyed at exit after the manager was removed.
  if (!state.worker.joinable()) {
    return;
  }
  if (state.worker.get_id() == std::this_thread::get_id()) {
    // Removed from one of its own callbacks: the loop ends after this pass.
    state.worker.detach();
  } else {
    state.worker.join();
  }
}

// A failed set-up step: its line with errno; the caller gives up the device.
bool StepFailed(int result, const char* failureLine) {
  // Anything but 0 is a failure here, positive results included. The failure line needs exactly
  // one %d, which takes errno.
  if (result == 0) {
    return false;
  }
  LogToFError(failureLine, errno);
  return true;
}

ToFSensor::CommandResult SetupSensor() {
  SensorState& state = State();
  // Set-up stops the device, so sweeps end here too; a new start command is needed to resume them.
  state.ranging = false;
  int fd = GetSensorDescriptor();
  // A descriptor left by an earlier set-up is used again, so repeating the command reconfigures
  // the open device.
  if (fd == -1) {
    fd = open_dev(kRightSensorIndex);
    if (fd < 0) {
      LogToFError("FAILED TO OPEN RIGHT");
      return ToFSensor::CommandResult::OpenFailed;
    }
    SetSensorDescriptor(fd);
  }

  VL53L1_CalibrationData_t calibration{};
  // The || chain stops at the first step that fails, and the steps after it are not tried. The
  // comma operators log a step's name before its request, so errno still belongs to the request
  // when StepFailed reads it.
  const bool failed =
      (LogToFError("stop ranging\n"), StepFailed(stop_ranging(fd), "[E] ioctl error stopping ranging: %d\n")) ||
      StepFailed(get_calibration_data(fd, calibration), "[E] ioctl error getting calibration: %d\n") ||
      (LogToFError("reset on stop\n"), false) ||
      (LogToFError("Switch to multi-zone scanning\n"),
       StepFailed(preset_mode_set(fd, 2), "[E] ioctl error setting preset_mode: %d\n")) ||
      (LogToFError("Setup ROI grid\n"),
       StepFailed(setup_roi_grid(fd, 4, 4), "[E] ioctl error setting up preset grid: %d\n")) ||
      (LogToFError("set timing budget\n"),
       StepFailed(timing_budget_set(fd, kRangingTimingBudget_us), "[E] ioctl error setting timing budged: %d\n")) ||
      (LogToFError("set distance mode\n"),
       StepFailed(distance_mode_set(fd, 1), "[E] ioctl error setting distance mode: %d\n")) ||
      (LogToFError("set output mode\n"),
       StepFailed(output_mode_set(fd, 2), "[E] ioctl error setting output mode: %d\n")) ||
      (LogToFError("set offset correction mode\n"),
       StepFailed(offset_correction_mode_set(fd, 2), "[E] ioctl error setting offset correction mode: %d\n"));
  if (!failed) {
    return ToFSensor::CommandResult::Success;
  }
  // A device that will not configure is given up; the next set-up opens it anew.
  DeviceIO().Close(fd);
  SetSensorDescriptor(-1);
  LogToFError("FAILED TO OPEN TOF R");
  return ToFSensor::CommandResult::SetupFailed;
}

// Runs on the worker thread. The ranging flag follows the driver: it changes after a start or stop
// request has succeeded, so a failed stop leaves the loop reading sweeps.
ToFSensor::CommandResult RunCommand(ToFSensor::CommandType type) {
  SensorState& state = State();
  using Result = ToFSensor::CommandResult;
  switch (type) {
    case ToFSensor::CommandType::StartRanging:
      LogToFError("Command start ranging");
      if (start_ranging(GetSensorDescriptor()) < 0) {
        return Result::StartRangingFailed;
      }
      state.ranging = true;
      return Result::Success;
    case ToFSensor::CommandType::StopRanging:
      LogToFError("Command stop ranging");
      if (stop_ranging(GetSensorDescriptor()) < 0) {
        return Result::StopRangingFailed;
      }
      state.ranging = false;
      return Result::Success;
    case ToFSensor::CommandType::SetupSensors:
      LogToFError("Command setup sensors");
      return SetupSensor();
    case ToFSensor::CommandType::PerformCalibration: {
      LogToFError("Command perform calibration");
      // Cleared before the calibration runs, so the loop idles afterwards until another start
      // command.
      state.ranging = false;
      uint32_t distance_mm = 0;
      float reflectance = 0.0f;
      {
        // Copied out so the lock is free during the calibration and callers can go on queueing.
        std::lock_guard<std::mutex> lock(state.queueMutex);
        distance_mm = state.calibrationDistance_mm;
        reflectance = state.calibrationReflectance;
      }
      // The cast translates nothing: the callback gets the number run_calibration returns, with 0
      // read as Success.
      return static_cast<Result>(run_calibration(distance_mm, reflectance));
    }
    case ToFSensor::CommandType::LoadCalibration:
      load_calibration();
      return Result::Success;
  }
  return Result::Success;
}

void Queue(std::initializer_list<ToFSensor::Command> commands) {
  SensorState& state = State();
  {
    // One lock covers the whole list, so commands from another thread cannot land between two that
    // belong together.
    std::lock_guard<std::mutex> lock(state.queueMutex);
    for (const ToFSensor::Command& command : commands) {
      state.queue.push_back(command);
    }
  }
  state.queueChanged.notify_one();
}

}  // namespace

ToFSensor* ToFSensor::_instance = nullptr;

ToFSensor* ToFSensor::getInstance() {
  if (_instance == nullptr) {
    _instance = new ToFSensor();
  }
  return _instance;
}

void ToFSensor::removeInstance() {
  if (_instance != nullptr) {
    delete _instance;
    _instance = nullptr;
  }
}

ToFSensor::ToFSensor() {
  SensorState& state = State();
  state.ranging = false;
  state.calibrating = false;
  // A manager made again after an earlier one was removed works like the first.
  state.stop = false;
  {
    // Nor does it hand out a sweep of the one before as new.
    std::lock_guard<std::mutex> lock(state.dataMutex);
    state.newData = false;
    state.latest = RangeDataRaw();
  }
  // Started last, because the loop tests stop at once: a flag still true from an earlier removal
  // would end it before its first pass.
  state.worker = std::thread(ProcessLoop);
}

ToFSensor::~ToFSensor() {
  SensorState& state = State();
  StopWorker(state);
  // Taken after StopWorker, which locks the same non-recursive mutex itself.
  std::lock_guard<std::mutex> lock(state.queueMutex);
  state.queue.clear();
}

int ToFSensor::StartRanging(const CommandCallback& callback) {
  Queue({{CommandType::StartRanging, callback}});
  return 0;
}

int ToFSensor::StopRanging(const CommandCallback& callback) {
  Queue({{CommandType::StopRanging, callback}});
  return 0;
}

int ToFSensor::SetupSensors(const CommandCallback& callback) {
  Queue({{CommandType::SetupSensors, callback}});
  return 0;
}

int ToFSensor::PerformCalibration(uint32_t distance_mm, float reflectance, const CommandCallback& callback) {
  SensorState& state = State();
  {
    // Command, pair and flag change under one lock, so the worker cannot take the command before
    // its values are there. IsCalibrating is therefore true from queueing on, until
    // ClearCalibrating is called.
    std::lock_guard<std::mutex> lock(state.queueMutex);
    state.queue.push_back({CommandType::PerformCalibration, callback});
    state.calibrationDistance_mm = distance_mm;
    state.calibrationReflectance = reflectance;
    state.calibrating = true;
  }
  state.queueChanged.notify_one();
  return 0;
}

int ToFSensor::LoadCalibration(const CommandCallback& callback) {
  // The stop carries no callback, so the caller gets a single answer, that of the load.
  Queue({{CommandType::StopRanging, nullptr}, {CommandType::LoadCalibration, callback}});
  return 0;
}

bool ToFSensor::IsRanging() const { return State().ranging; }

bool ToFSensor::IsCalibrating() const { return State().calibrating; }

RangeDataRaw ToFSensor::GetData(bool& isNew) {
  SensorState& state = State();
  std::lock_guard<std::mutex> lock(state.dataMutex);
  isNew = state.newData;
  // Two calls after one sweep give the same table, with isNew true and then false. Sweeps that
  // nobody fetched are simply overwritten.
  state.newData = false;
  return state.latest;
}

void ToFSensor::SetLogPath(const std::string& path) {
  if (!CalibrationFolderFits(path)) {
    LogToFError("Log path of %zu characters is too long for the calibration files; keeping the old one",
                path.size());
    return;
  }
  SensorState& state = State();
  std::lock_guard<std::mutex> lock(state.logPathMutex);
  state.logPath = path;
}

std::string GetLogPath() {
  SensorState& state = State();
  std::lock_guard<std::mutex> lock(state.logPathMutex);
  return state.logPath;
}

void ClearCalibrating() { State().calibrating = false; }

void ProcessLoop() {
  const Util::ThreadSignalStack signalStack;
  SensorState& state = State();
  // With three commands queued while ranging, a sweep is read between one command and the next, so
  // a later command waits for those sweeps. When idle, a filled queue makes the wait return at
  // once.
  while (!state.stop) {
    ToFSensor::Command command{};
    bool haveCommand = false;
    {
      // Released before the command runs; a callback that queues another command would otherwise
      // lock this mutex twice.
      std::lock_guard<std::mutex> lock(state.queueMutex);
      if (!state.queue.empty()) {
        command = std::move(state.queue.front());
        state.queue.pop_front();
        haveCommand = true;
      }
    }
    if (haveCommand) {
      const ToFSensor::CommandResult result = RunCommand(command.type);
      if (command.callback) {
        command.callback(result);
      }
    }

    if (state.ranging) {
      // Read before dataMutex is taken, since the zone reads wait for the sensor and GetData would
      // be held up meanwhile.
      RangeDataRaw sweep = ReadData();
      std::lock_guard<std::mutex> lock(state.dataMutex);
      state.newData = true;
      state.latest = std::move(sweep);
    } else {
      // Sleeps one poll period, or less when a command or the stop arrives.
      std::unique_lock<std::mutex> lock(state.queueMutex);
      state.queueChanged.wait_for(lock, kIdlePollPeriod, [&state] { return state.stop || !state.queue.empty(); });
    }
  }
  // Closing belongs to the worker, after its last sweep, so no read can be under way on the
  // descriptor. Once a join returns, the device is closed.
  const int fd = GetSensorDescriptor();
  stop_ranging(fd);
  if (fd >= 0) {
    DeviceIO().Close(fd);
  }
  // The next manager opens the device anew instead of using a closed descriptor.
  SetSensorDescriptor(-1);
}

}  // namespace Moxet
}  // namespace Drel
