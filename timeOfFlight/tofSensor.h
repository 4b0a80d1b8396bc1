// The time-of-flight library's public face: one sensor per process, run by
// one worker thread. Callers on any thread queue commands with a callback;
// the worker runs them in order, calls each callback with the result and,
// while ranging, reads sweep after sweep of the 4 by 4 zone grid. Callers
// poll the latest sweep with GetData.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "timeOfFlight/tofDevice.h"

namespace Drel {
namespace Moxet {

class ToFSensor {
 public:
  enum class CommandType : int {
    StartRanging = 0,
    StopRanging = 1,
    SetupSensors = 2,
    PerformCalibration = 3,
    LoadCalibration = 4,
  };

  enum class CommandResult : int {
    Success = 0,
    OpenFailed = 1,
    SetupFailed = 2,
    StartRangingFailed = 5,
    StopRangingFailed = 7,
    CalibrationFailed = 8,
  };

  using CommandCallback = std::function<void(CommandResult)>;

  struct Command {
    CommandType type;
    CommandCallback callback;  // may be empty
  };

  // The owner calls these two from one thread, while nobody else uses the
  // sensor. Removing waits for the worker to finish the command or sweep in
  // progress; commands still queued are dropped unanswered.
  static ToFSensor* getInstance();
  static void removeInstance();

  // Queueing never waits for the worker and always gives 0; the callback
  // runs later on the worker thread with no lock held.
  int StartRanging(const CommandCallback& callback);
  int StopRanging(const CommandCallback& callback);
  int SetupSensors(const CommandCallback& callback);
  // The distance and reflectance are kept for the next calibration the worker
  // runs, not in the command: two calibrations queued together both use the
  // later pair.
  int PerformCalibration(uint32_t distance_mm, float reflectance, const CommandCallback& callback);
  // Stops ranging first, then loads the factory calibration into the driver.
  int LoadCalibration(const CommandCallback& callback);

  bool IsRanging() const;
  bool IsCalibrating() const;

  // The latest sweep; isNew says whether it ended since the last call.
  RangeDataRaw GetData(bool& isNew);

  static bool IsValidRoiStatus(uint8_t status) { return status != 0; }

  // The folder (ending with "/") that gets a second copy of the calibration
  // files. A folder too long for the files' names is refused and the old one
  // kept.
  void SetLogPath(const std::string& path);

  int Update() { return 0; }

 private:
  ToFSensor();
  ~ToFSensor();
  ToFSensor(const ToFSensor&) = delete;
  ToFSensor& operator=(const ToFSensor&) = delete;

  static ToFSensor* _instance;
};

// The worker's loop: commands, then sweeps while ranging, until stopped.
void ProcessLoop();

// For the calibration: the second-copy folder and the end of a calibration.
std::string GetLogPath();
void ClearCalibrating();

}  // namespace Moxet
}  // namespace Drel
