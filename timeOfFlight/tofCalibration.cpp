/*
 * Calibrates the ranging sensor in stages and keeps the results on disk and in the driver.
 * perform_calibration stops ranging, configures the driver, clears its calibration and then runs
 * the reference SPAD, crosstalk and offset stages in that order. A stage reads the driver's
 * record, requests a measurement, reads the record again, saves it and writes it back, so the next
 * stage builds on it. Saved files wait in a shared map while a CalibrationFiles object lives and
 * are renamed into place by its Commit. That map and its flag have no lock, so calibrations must
 * not overlap.
 */
#include "timeOfFlight/tofCalibration.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "timeOfFlight/tofDevice.h"
#include "timeOfFlight/tofDeviceIO.h"
#include "timeOfFlight/tofLog.h"
#include "timeOfFlight/tofSensor.h"

namespace Drel {
namespace Moxet {

namespace {

// The slash at the end is needed, as the patterns join folder and name directly. SaveRecord also
// compares against this string to tell the required copy from the log folder's.
constexpr const char* kFactoryFolder = "/factory/";
// Filled with folder, side and suffix: "/factory/", "right" and "Orig" give
// "/factory/tof_rightOrig.bin".
constexpr const char* kRecordPattern = "%stof_%s%s.bin";
constexpr const char* kZoneRecordPattern = "%stofZone_%s%s.bin";
// The longest name the calibration forms inside a folder, with its zero.
constexpr size_t kLongestFileName = sizeof("tofZone_right.bin");
// 16 ms, set for the calibration only; the ordinary set-up sets its own budget again.
constexpr int kCalibrationTimingBudget_us = 16000;
constexpr int kNoCrosstalkError = -22;
constexpr uint32_t kRequestRefSpad = 0;
constexpr uint32_t kRequestCrosstalk = 1;
constexpr uint32_t kRequestOffset = 3;

// Files of the calibration in progress wait here under their temporary names
// until every stage has succeeded. Only the worker thread calibrates.
struct PendingFile {
  std::string temporaryPath;
  bool required;  // the factory copy; the log folder's copy may fail
};
// Tells SaveRecord whether to hold a finished file back or to rename it at once.
bool sCalibrating = false;
// Keyed by final path, so a file saved again by a later stage keeps one entry: tof_right.bin is
// written by three stages and the last version wins. With a log folder apart from the factory
// folder there are at most six entries: three names in two folders.
std::map<std::string, PendingFile> sPendingFiles;

// Holds back the files saved while it lives; they replace the old ones only
// on Commit, and are deleted otherwise.
class CalibrationFiles {
 public:
  CalibrationFiles() { sCalibrating = true; }
  ~CalibrationFiles() {
    // After a Commit the renamed temporary files no longer exist and unlink simply fails for them;
    // after an early return this is what deletes them.
    for (const auto& file : sPendingFiles) {
      unlink(file.second.temporaryPath.c_str());
    }
    sPendingFiles.clear();
    sCalibrating = false;
  }
  CalibrationFiles(const CalibrationFiles&) = delete;
  CalibrationFiles& operator=(const CalibrationFiles&) = delete;

  // False when a factory file could not be put in place.
  bool Commit() {
    bool ok = true;
    for (const auto& file : sPendingFiles) {
      if (rename(file.second.temporaryPath.c_str(), file.first.c_str()) != 0) {
        LogToFError("Failed to replace calibration file %s: %d", file.first.c_str(), errno);
        // Losing the log folder's copy is only logged; a factory copy that cannot be renamed makes
        // the whole calibration fail.
        ok = ok && !file.second.required;
      }
    }
    return ok;
  }
};

// Writes the record under a temporary name in the same folder and renames it only when it is
// complete, so the final name does not show a half-written file.
int SaveRecord(const void* record, size_t size, const char* pattern, int fd, const std::string& suffix,
               const std::string& folder) {
  LogToFError("SAVING %u %u %u", static_cast<unsigned>(fd), static_cast<unsigned>(GetSensorDescriptor()),
              static_cast<unsigned>(-1));
  // The side comes from the descriptor alone: whatever is not the sensor's current descriptor is
  // named "left".
  const char* side = fd == GetSensorDescriptor() ? "right" : "left";
  char name[kCalibrationFileNameSize];
  const int length = snprintf(name, sizeof(name), pattern, folder.c_str(), side, suffix.c_str());
  // snprintf returns the length it wanted to write, so a result of 128 or more means the name was
  // cut. Using it would write to a wrong path.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(name)) {
    LogToFError("Calibration file name of %d characters does not fit in %zu", length, sizeof(name) - 1);
    return -1;
  }
  LogToFError("%s", name);

  const std::string path = Util::SystemPath(name);
  const std::string temporaryPath = path + ".tmp";
  FILE* file = fopen(temporaryPath.c_str(), "w+e");
  if (file == nullptr) {
    LogToFError("FAILED TO OPEN FILE %u", static_cast<unsigned>(errno));
    return -1;
  }
  const size_t written = fwrite(record, size, 1, file);
  // fflush has to come first: fsync covers only what has left the stream's own buffer. Both come
  // before the rename, so the new name does not reach the disk ahead of its contents.
  const bool flushed = fflush(file) == 0 && fsync(fileno(file)) == 0;
  // Closed in its own statement so that the stream is released even when writing or flushing
  // failed.
  const bool closed = fclose(file) == 0;
  if (written != 1 || !flushed || !closed) {
    unlink(temporaryPath.c_str());
    return 0;
  }

  // During a calibration the finished file stays under its temporary name. The 1 returned here
  // means written, not yet in place.
  if (sCalibrating) {
    sPendingFiles[path] = {temporaryPath, folder == kFactoryFolder};
    return 1;
  }
  if (rename(temporaryPath.c_str(), path.c_str()) != 0) {
    LogToFError("FAILED TO OPEN FILE %u", static_cast<unsigned>(errno));
    unlink(temporaryPath.c_str());
    return -1;
  }
  return 1;
}

int ReadRecord(FILE* file, void* out, size_t size) {
  // Read into a buffer first, so a short file leaves the caller's record untouched. Bytes beyond
  // one record are ignored.
  std::vector<uint8_t> buffer(size);
  if (fread(buffer.data(), size, 1, file) != 1) {
    return 0;
  }
  memcpy(out, buffer.data(), size);
  return 1;
}

int LoadRecord(void* out, size_t size, const std::string& path, int (*read)(FILE*, void*, size_t)) {
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    return -1;
  }
  // The reader gives 1 for a whole record and 0 otherwise, which keeps a short file apart from the
  // -1 of one that cannot be opened.
  const int records = read(file, out, size);
  fclose(file);
  if (records != 1) {
    Util::sWarningF("", {}, "Calibration file %s is shorter than its %zu-byte record; not used", path.c_str(),
                    size);
  }
  return records;
}

// A saved file that is short counts as a failure too: nothing of it may land.
int SaveResult(int result) { return result < 1 ? -1 : result; }

// The failing result, with errno as it was when the request failed.
int Failed(int result, const char* line) {
  // The line must take two integers, the result and then errno.
  LogToFError(line, result, errno);
  return result;
}

// Sends one calibration request to the driver; the kind selects the measurement and the meaning of
// the other three words depends on it.
int RequestStep(int fd, uint32_t kind, uint32_t param1, uint32_t param2, uint32_t param3) {
  CalibrationRequest request{kind, param1, param2, param3};
  return DeviceIO().Ioctl(fd, kIoctlPerformCalibration, &request);
}

// The device error behind a failed step, leaving errno as the step left it.
int DeviceError(int fd) {
  // Asking for the device error is itself a request and may change errno, which the caller still
  // logs through Failed.
  const int error = errno;
  const int deviceError = last_error_get(fd);
  errno = error;
  return deviceError;
}

// The driver takes the reflectance scaled by 18 as a whole number.
uint32_t ReflectanceWord(float reflectance) {
  const double scaled = static_cast<double>(reflectance) * 18.0;
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives 0
  // along with zero and negative values.
  if (!(scaled > 0.0)) return 0;
  // Converting a double too large for 32 bits is undefined, so large values are capped first. An
  // ordinary one such as 17.5 gives 315.
  if (scaled >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(scaled);
}

unsigned U8(const VL53L1_CalibrationData_t& data, size_t offset) { return data.bytes[offset]; }
// Low byte first: the bytes 0x34 0x12 give 0x1234. The offset must leave room for both bytes.
unsigned U16(const VL53L1_CalibrationData_t& data, size_t offset) {
  return data.bytes[offset] | static_cast<unsigned>(data.bytes[offset + 1]) << 8;
}
int I16(const VL53L1_CalibrationData_t& data, size_t offset) {
  // Goes through 16 bits so that the top bit becomes the sign: 0xFFF6 reads as -10, not 65526.
  return static_cast<int16_t>(static_cast<uint16_t>(U16(data, offset)));
}
unsigned U32(const VL53L1_CalibrationData_t& data, size_t offset) {
  // The low half comes first here too. U16 returns an unsigned value, so shifting it by 16 cannot
  // overflow into a sign bit.
  return U16(data, offset) | U16(data, offset + 2) << 16;
}

// Shared by the logs before and after the measurement, which differ only in the event name.
void LogRefSpad(const char* eventName, const VL53L1_CalibrationData_t& data) {
  LogToFErrorEvent(eventName,
                   "ref_0: %u\n ref_1:%u\n ref_2:%u\n ref_3:%u\n ref_4:%u\n ref_5:%u\n requested:%u\n ref_loc:%u\n",
                   U8(data, 4), U8(data, 5), U8(data, 6), U8(data, 7), U8(data, 8), U8(data, 9), U8(data, 11),
                   U8(data, 12));
}

int GetRecord(int fd, VL53L1_CalibrationData_t& data, const char* failureLine) {
  // Cleared first, because get_calibration_data copies only on success; after a failure the caller
  // holds zeros and not an older record.
  data = {};
  const int result = get_calibration_data(fd, data);
  return result < 0 ? Failed(result, failureLine) : result;
}

// Save (both folders) and write back, the end of every stage.
int SaveAndSet(int fd, VL53L1_CalibrationData_t& data) {
  // Saving comes before the write-back, so when the factory copy cannot be written the driver is
  // not given the record.
  int result = SaveResult(save_calibration_to_disk(data, fd, ""));
  if (result < 0) {
    return Failed(result, "[E] Save calibration to disk failed: %d %d\n");
  }
  // Needed even for a record just read from the driver: the crosstalk stage may have cleared part
  // of the host's copy, and only this request passes the change on.
  result = set_calibration_data(fd, data);
  return result < 0 ? Failed(result, "[E] Set calibration data failed: %d %d\n") : result;
}

// A failed configuration step of the calibration: its line with errno.
bool ConfigureFailed(int result, const char* line) {
  // Here anything but 0 is a failure, while the calibration stages treat only negative results
  // that way.
  if (result == 0) {
    return false;
  }
  LogToFError(line, errno);
  return true;
}

}  // namespace

bool CalibrationFolderFits(const std::string& folder) {
  // The longest name takes 18 bytes with its zero, so a folder of 110 characters just fits in 128
  // and one of 111 does not. "tof_rightOrig.bin" is equally long, so the record with the suffix is
  // covered.
  return folder.size() + kLongestFileName <= kCalibrationFileNameSize;
}

int run_calibration(uint32_t distance_mm, float reflectance) {
  // When this returns, the temporary files have already been renamed or deleted, so the
  // calibrating state ends only after the files are settled.
  const int result = perform_calibration(GetSensorDescriptor(), distance_mm, reflectance);
  if (result < 0) {
    LogToFErrorEvent("ToFSensor.PerformCalibration.RightFailed", "Failed to calibrate right sensor %d", result);
  }
  // Runs on success and failure alike; otherwise the manager would go on reporting a calibration
  // in progress.
  ClearCalibrating();
  return static_cast<int>(result < 0 ? ToFSensor::CommandResult::CalibrationFailed
                                     : ToFSensor::CommandResult::Success);
}

int perform_calibration(int fd, uint32_t distance_mm, float reflectance) {
  // Must be alive before the first save and stay until the end: any return before Commit then
  // deletes the waiting files.
  CalibrationFiles files;
  // Each pair logs its step and then runs it, and || ends the chain at the first failure. The
  // order is therefore the order of the requests, and a failed step keeps the later ones from
  // being sent.
  const bool configureFailed =
      (LogToFError("stop ranging\n"), ConfigureFailed(stop_ranging(fd), "[E] ioctl error stopping ranging: %d\n")) ||
      (LogToFError("reset on stop\n"), false) ||
      (LogToFError("Switch to multi-zone scanning\n"),
       ConfigureFailed(preset_mode_set(fd, 2), "[E] ioctl error setting preset_mode: %d\n")) ||
      (LogToFError("Setup ROI grid\n"),
       ConfigureFailed(setup_roi_grid(fd, 4, 4), "[E] ioctl error setting up preset grid: %d\n")) ||
      (LogToFError("set timing budget\n"),
       ConfigureFailed(timing_budget_set(fd, kCalibrationTimingBudget_us),
                       "[E] ioctl error setting timing budged: %d\n")) ||
      (LogToFError("set distance mode\n"),
       ConfigureFailed(distance_mode_set(fd, 1), "[E] ioctl error setting distance mode: %d\n")) ||
      (LogToFError("set output mode\n"),
       ConfigureFailed(output_mode_set(fd, 2), "[E] ioctl error setting output mode: %d\n"));
  if (configureFailed) {
    return -1;
  }

  // Start from a cleared calibration, and keep what the driver then holds.
  VL53L1_CalibrationData_t data{};
  set_calibration_data(fd, data);
  int result = GetRecord(fd, data, "[E] 1 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  // The suffix gives this record its own name, so the stages below do not overwrite it.
  result = SaveResult(save_calibration_to_disk(data, fd, "Orig"));
  if (result < 0) {
    return Failed(result, "[E] Save calibration to disk failed: %d %d\n");
  }

  // The order matters: each stage starts from the record the one before it wrote back to the
  // driver.
  result = run_refspad_calibration(fd);
  if (result < 0) {
    LogToFError("[E] perform_calibration: run_refspad_calibration %d\n", result);
    return result;
  }
  result = run_xtalk_calibration(fd);
  if (result < 0) {
    LogToFError("[E] perform_calibration: run_xtalk_calibration %d\n", result);
    return result;
  }
  result = run_offset_calibration(fd, distance_mm, reflectance);
  if (result < 0) {
    LogToFError("[E] perform_calibration: run_offset_calibration %d\n", result);
    return result;
  }
  // Reached only when all stages succeeded. A factory file that cannot be put in place still turns
  // the result into a failure.
  return files.Commit() ? result : -1;
}

int run_refspad_calibration(int fd) {
  VL53L1_CalibrationData_t data{};
  int result = GetRecord(fd, data, "[E] 1 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  LogRefSpad("ORIG REFSPAD CALIBRATION DATA", data);
  result = perform_refspad_calibration(fd);
  if (result < 0) {
    return Failed(result, "[E] RefSPAD calibration failed: %d %d\n");
  }
  // The measurement leaves its result in the driver, so the record has to be read again; the
  // host's copy still holds the values from before.
  result = GetRecord(fd, data, "[E] 2 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  print_refspad_calibration(data);
  return SaveAndSet(fd, data);
}

int run_xtalk_calibration(int fd) {
  VL53L1_CalibrationData_t data{};
  int result = GetRecord(fd, data, "[E] 1 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  print_xtalk_calibration(data);

  // A failed measurement does not fail the stage; -22 means there is no
  // crosstalk to correct.
  bool noCrosstalk = false;
  // errno is tested directly after the request, before another call can change it. Only EIO leads
  // to asking for the device error; after other failures the stage goes on with the record the
  // driver holds.
  if (perform_xtalk_calibration(fd) < 0 && errno == EIO) {
    const int deviceError = last_error_get(fd);
    Util::sWarningF("", {}, "perform xtalk calibration failed, device error %d", deviceError);
    if (deviceError == kNoCrosstalkError) {
      LogToFError("NO CROSSTALK FOUND");
      noCrosstalk = true;
    }
  }

  result = GetRecord(fd, data, "[E] 2 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  if (noCrosstalk) {
    // Changes only the host's copy; SaveAndSet below puts the cleared values into the files and
    // the driver.
    zero_xtalk_calibration(data);
  } else {
    print_xtalk_calibration(data);
  }
  return SaveAndSet(fd, data);
}

int run_offset_calibration(int fd, uint32_t distance_mm, float reflectance) {
  VL53L1_CalibrationData_t data{};
  int result = GetRecord(fd, data, "[E] 1 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  LogToFError("ORIG");
  print_offset_calibration(data);
  // The offsets are measured per zone, so the 4 by 4 grid is set again just before the request.
  if (setup_roi_grid(fd, 4, 4) != 0) {
    LogToFError("[E] ioctl error setting up preset grid: %d\n", errno);
    return -1;
  }
  result = perform_offset_calibration(fd, distance_mm, reflectance);
  if (result < 0) {
    return Failed(result, "[E] offset calibration failed: %d %d\n");
  }
  result = GetRecord(fd, data, "[E] 2 Get calibration data failed: %d %d\n");
  if (result < 0) {
    return result;
  }
  LogToFError("NEW");
  print_offset_calibration(data);
  // The common record is saved and written back before the per-zone record is fetched; if that
  // fails, the zone part is not attempted.
  result = SaveAndSet(fd, data);
  if (result < 0) {
    return result;
  }

  auto zone = std::make_unique<_stmvl531_zone_calibration_data_t>();
  result = get_zone_calibration_data(fd, *zone);
  if (result < 0) {
    return Failed(result, "[E] Get zone calib failed: %d %d\n");
  }
  // As with the common record, a zone record that was not fully saved in the factory folder is not
  // written to the driver.
  result = SaveResult(save_zone_calibration_to_disk(*zone, fd, ""));
  if (result < 0) {
    return Failed(result, "[E] Save zone calibration to disk failed: %d %d\n");
  }
  result = set_zone_calibration_data(fd, *zone);
  return result < 0 ? Failed(result, "[E] Set zone calibration data failed: %d %d\n") : result;
}

int perform_refspad_calibration(int fd) {
  const int result = RequestStep(fd, kRequestRefSpad, 0, 0, 0);
  if (result < 0) {
    // The device error is only logged. The request's own result is returned and errno is kept for
    // the caller's line.
    Util::sWarningF("", {}, "perform refspad calibration failed, device error %d", DeviceError(fd));
  }
  return result;
}

// Logs nothing itself: run_xtalk_calibration needs the value of the device error to decide and
// asks for it there.
int perform_xtalk_calibration(int fd) { return RequestStep(fd, kRequestCrosstalk, 0, 2, 0); }

int perform_offset_calibration(int fd, uint32_t distance_mm, float reflectance) {
  Util::sChanneledInfoF("Unnamed", "", {}, "running offset calibration at %u with reflectance %f", distance_mm,
                        static_cast<double>(reflectance));
  // For 700 mm and a reflectance of 17.5 the request holds 3, 3, 700 and 315.
  const int result = RequestStep(fd, kRequestOffset, 3, distance_mm, ReflectanceWord(reflectance));
  if (result < 0) {
    LogToFError("perform offset calibration failed, device error %d", DeviceError(fd));
  }
  return result;
}

int save_calibration_to_disk(VL53L1_CalibrationData_t& data, int fd, const std::string& suffix,
                             const std::string& folder) {
  return SaveRecord(&data, sizeof(data), kRecordPattern, fd, suffix, folder);
}

int save_calibration_to_disk(VL53L1_CalibrationData_t& data, int fd, const std::string& suffix) {
  // With "/logs/" as log path and no suffix this writes /logs/tof_right.bin, and the next line
  // /factory/tof_right.bin.
  save_calibration_to_disk(data, fd, suffix, GetLogPath());
  return save_calibration_to_disk(data, fd, suffix, kFactoryFolder);
}

int save_zone_calibration_to_disk(_stmvl531_zone_calibration_data_t& data, int fd, const std::string& suffix,
                                  const std::string& folder) {
  return SaveRecord(&data, sizeof(data), kZoneRecordPattern, fd, suffix, folder);
}

int save_zone_calibration_to_disk(_stmvl531_zone_calibration_data_t& data, int fd, const std::string& suffix) {
  save_zone_calibration_to_disk(data, fd, suffix, GetLogPath());
  return save_zone_calibration_to_disk(data, fd, suffix, kFactoryFolder);
}

int ReadCalibrationRecord(FILE* file, VL53L1_CalibrationData_t& data) { return ReadRecord(file, &data, sizeof(data)); }

int ReadZoneCalibrationRecord(FILE* file, _stmvl531_zone_calibration_data_t& data) {
  return ReadRecord(file, &data, sizeof(data));
}

int load_calibration_from_disk(VL53L1_CalibrationData_t& data, const std::string& path) {
  return LoadRecord(&data, sizeof(data), path, ReadRecord);
}

int load_zone_calibration_from_disk(_stmvl531_zone_calibration_data_t& data, const std::string& path) {
  return LoadRecord(&data, sizeof(data), path, ReadRecord);
}

void load_calibration() {
  LogToFError("Load calibration");
  const int fd = GetSensorDescriptor();

  VL53L1_CalibrationData_t data{};
  // Tests for 1 because a missing file gives -1 and a short one 0; neither may reach the driver,
  // since the record would still be all zeros.
  if (load_calibration_from_disk(data, Util::SystemPath("/factory/tof_right.bin")) != 1) {
    LogToFError("Failed to load tof calibration");
  } else if (set_calibration_data(fd, data) < 0) {
    LogToFError("Failed to set tof calibration");
  }

  // Handled independently of the first file: when one cannot be loaded or set, the other is still
  // tried.
  auto zone = std::make_unique<_stmvl531_zone_calibration_data_t>();
  if (load_zone_calibration_from_disk(*zone, Util::SystemPath("/factory/tofZone_right.bin")) != 1) {
    LogToFError("Failed to load tof calibration");
  } else if (set_zone_calibration_data(fd, *zone) < 0) {
    LogToFError("Failed to set tof calibration");
  }
}

void print_refspad_calibration(const VL53L1_CalibrationData_t& data) {
  LogRefSpad("REFSPAD CALIBRATION DATA", data);
}

void print_offset_calibration(const VL53L1_CalibrationData_t& data) {
  // The arguments follow the names in the text, not the byte order: the words at 52 to 58 come
  // before those at 42 to 50. The three offsets are signed, the rest unsigned.
  LogToFErrorEvent("OFFSET CALIBRATION DATA",
                   "range_offset_mm:%d\ninner_offset:%d\nouter_offset:%d\ninner_act_eff_spads:%u\n"
                   "outer_act_eff_spads:%u\ninnter_peak_count:%u\nouter_peak_count:%u\nact_eff_spads:%u\n"
                   "peak_signal_count:%u\ndistance:%u\nreflet:%u\nglass_trans:%u\n",
                   I16(data, 26), I16(data, 28), I16(data, 30), U16(data, 52), U16(data, 54), U16(data, 56),
                   U16(data, 58), U16(data, 42), U16(data, 44), U16(data, 46), U16(data, 48), U16(data, 50));
}

void print_xtalk_calibration(const VL53L1_CalibrationData_t& data) {
  // The histogram bins are 32-bit words from byte 76 on, so bin k is at 76 + 4 * k and bin 11 at
  // 120. Names and arguments are matched by position only and have to be changed together.
  LogToFErrorEvent("XTALK CALIBRATION DATA",
                   "plane_offset: %u\nx_plane_offset:%d\ny_plane_offset:%d\nzone_id:%u\ntime_stamp:%u\n"
                   "first_bin:%u\nbuffer_size:%u\nnum_bins:%u\nbin0:%u\nbin1:%u\nbin2:%u\nbin3:%u\nbin4:%u\n"
                   "bin5:%u\nbin6:%u\nbin7:%u\nbin8:%u\nbin9:%u\nbin10:%u\nbin11:%u\nref_phase:%u\n"
                   "phase_vcsel_start:%u\ncal_vcsel_start:%u\nvcsel_width:%u\nosc:%u\ndist_phase:%u\n",
                   U32(data, 16), I16(data, 20), I16(data, 22), U8(data, 64), U32(data, 68), U8(data, 72),
                   U8(data, 73), U8(data, 74), U32(data, 76), U32(data, 80), U32(data, 84), U32(data, 88),
                   U32(data, 92), U32(data, 96), U32(data, 100), U32(data, 104), U32(data, 108), U32(data, 112),
                   U32(data, 116), U32(data, 120), U16(data, 124), U8(data, 126), U8(data, 127), U16(data, 128),
                   U16(data, 130), U16(data, 132));
}

void zero_xtalk_calibration(VL53L1_CalibrationData_t& data) {
  // The two ranges are cleared separately because the offset values printed by
  // print_offset_calibration, bytes 26 to 59, lie between them and must survive.
  memset(&data.bytes[16], 0, 8);
  memset(&data.bytes[64], 0, 308 - 64);
}

}  // namespace Moxet
}  // namespace Drel
