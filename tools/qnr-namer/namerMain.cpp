// qnr-namer: gives the robot its name once and publishes it in the system
// property "drel.robot.name" at every start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "properties/properties.h"
#include "tools/qnr-namer/robotName.h"

namespace {

constexpr const char* kPartition = "/dev/block/bootdevice/by-name/varorarurur";
constexpr const char* kProductNameProperty = "ro.drel.product.name";
constexpr const char* kRobotNameProperty = "drel.robot.name";
constexpr const char* kDefaultProductName = "Zorvel";

int Fatal(const char* message, int status) {
  fprintf(stderr, "%s\n", message);
  return status;
}

}  // namespace

int main() {
  using namespace Drel::Namer;
  char productName[PROPERTY_VALUE_MAX] = {};
  property_get(kProductNameProperty, productName, kDefaultProductName);
  const std::string product(productName);
  if (product.empty()) return Fatal("Fatal: No product name found", 1);
  // Such a name never passes the check, so the robot gets a new one at every
  // start (kept cut to the field, published whole). It still gets a name:
  // the BLE and access-point names are made from it.
  if (!ProductNameFits(product)) {
    fprintf(stderr, "Warning: Product name does not give a robot name of 11 characters; it is renamed at every start\n");
  }

  const std::string partition = Drel::Util::SystemPath(kPartition);
  std::vector<uint8_t> block(kBlockBufferSize, 0);
  std::string name;
  const int in = open(partition.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    const ssize_t got = Drel::Util::FileUtils::ReadAll(in, block.data(), block.size());
    const bool closed = close(in) == 0;
    if (got >= static_cast<ssize_t>(kBlockHeaderSize) && closed) name = StoredName(block.data(), product);
  }

  if (name.empty()) {
    std::random_device device("default");
    std::mt19937 generator(device());
    name = GenerateRobotName(product, generator);
    const int out = open(partition.c_str(), O_WRONLY | O_CLOEXEC);
    bool saved = false;
    if (out >= 0) {
      StoreName(block.data(), product, name);
      const bool written = Drel::Util::FileUtils::WriteAll(out, block.data(), block.size());
      saved = (close(out) == 0) && written;
    }
    if (!saved) return Fatal("Fatal: Failed to save robot name", 1);
  }

  if (property_set(kRobotNameProperty, name.c_str()) != 0) {
    return Fatal("Fatal: Failed to set robot's name in property", 2);
  }
  printf("Robot has been christened \"%s\"\n", name.c_str());
  return 0;
}
