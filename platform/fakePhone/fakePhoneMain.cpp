// qnr-fakephone SCRIPT: plays a phone app against qnr-rescue, one step a
// line, printing each step and what the robot answered. It listens on the BLE
// daemon's socket under DREL_SYSROOT, so start it before qnr-rescue.
//
//   wait-robot MS        wait for qnr-rescue's BLE client
//   connect N            connect as central N
//   pair PIN             a first-time pairing with that PIN
//   reconnect            a reconnection with the keys of the last pairing
//   handshake V          answer the robot's handshake with version V
//   receive MS           print what the robot says within MS
//   sleep MS
//   disconnect
//   frames SPI FOLDER    save the face frames of the SPI stream file as PNGs
//   wifi-scan            list the networks the robot sees (once paired)
//   wifi-join HEX PASSWORD [TIMEOUT]
//                        join the network of that hex SSID; the step
//                        succeeds when the robot reports it connected
//
// Exit status 0 when every step did what it should, 1 otherwise.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "coretech/vision/image/image.h"
#include "platform/fakePhone/fakePhone.h"

using Drel::FakePhone::FakePhone;

namespace {

namespace Rts = Drel::Zorvel::ExternalComms;

constexpr size_t kFrameBytes = 184 * 96 * 2;
constexpr int kScanResponseTag = 13;
constexpr int kConnectResponseTag = 7;
constexpr int kWifiTimeoutMs = 30000;  // connman may take its time

// The text of a hex SSID, for showing; "?" for each byte that is not
// printable.
std::string HexSsidText(const std::string& hex) {
  std::string text;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    const long byte = strtol(hex.substr(at, 2).c_str(), nullptr, 16);
    text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
  }
  return text;
}

// A script line as the phone shows it: a join's password left out.
std::string Shown(const std::string& line, const std::string& command) {
  if (command != "wifi-join") return line;
  std::istringstream words(line);
  std::string word, hexSsid;
  words >> word >> hexSsid;
  return command + " " + hexSsid;
}
constexpr char kMemoryWrite = 0x2C;

std::string Hex(const Drel::FakePhone::Bytes& bytes) {
  std::string text;
  char digits[4];
  for (uint8_t byte : bytes) {
    snprintf(digits, sizeof(digits), "%02x ", byte);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// The SPI stream ends in whole frames (the memory-write command and one
// frame's pixels each); they are read back from the end.
bool SaveFrames(const std::string& spiPath, const std::string& folder) {
  std::ifstream file(spiPath, std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  mkdir(folder.c_str(), 0755);
  std::vector<std::string> frames;
  size_t end = stream.size();
  while (end >= kFrameBytes + 1 && stream[end - kFrameBytes - 1] == kMemoryWrite) {
    frames.insert(frames.begin(), stream.substr(end - kFrameBytes, kFrameBytes));
    end -= kFrameBytes + 1;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    Drel::Vision::ImageRGB565 frame(96, 184);
    memcpy(frame.GetDataPointer(), frames[i].data(), kFrameBytes);
    Drel::Vision::ImageRGBA rgba(96, 184);
    rgba.SetFromRGB565(frame, 255);
    const std::string path = folder + "/face-" + std::to_string(i + 1) + ".png";
    if (Drel::Vision::ImageRGB(rgba).Save(path, 100) != Drel::Vision::RESULT_OK) return false;
    printf("phone: face frame %zu saved as %s\n", i + 1, path.c_str());
  }
  return !frames.empty();
}

bool RunStep(FakePhone& phone, const std::string& command, std::istringstream& arguments) {
  constexpr int kStepTimeoutMs = 5000;
  if (command == "wait-robot") {
    int ms = kStepTimeoutMs;
    arguments >> ms;
    return phone.AwaitRobot(ms);
  }
  if (command == "connect") {
    int central = 1;
    arguments >> central;
    phone.Connect(central);
    return true;
  }
  if (command == "disconnect") {
    phone.Disconnect();
    return true;
  }
  if (command == "pair") {
    std::string pin;
    arguments >> pin;
    const bool paired = phone.PairWithPin(pin, kStepTimeoutMs);
    printf("phone: robot key %s\n", Hex({phone.RobotKey().begin(), phone.RobotKey().end()}).c_str());
    printf("phone: challenge %u %s\n", phone.LastChallenge(), paired ? "answered and accepted" : "not accepted");
    return paired;
  }
  if (command == "reconnect") {
    const Drel::FakePhone::PhoneSession session = phone.Link().Session();
    return phone.PairWithSession(session, kStepTimeoutMs);
  }
  if (command == "handshake") {
    uint32_t version = 5;
    arguments >> version;
    if (!phone.ExpectHandshake(kStepTimeoutMs)) return false;
    phone.SendHandshake(version);
    return true;
  }
  if (command == "receive") {
    int ms = 1000;
    arguments >> ms;
    const auto message = phone.Receive(ms);
    if (!message) {
      printf("phone: nothing from the robot\n");
    } else {
      printf("phone: robot sent %s%s (tag %d)\n", message->encrypted ? "encrypted " : "",
             Hex(message->bytes).c_str(), message->Tag());
    }
    return true;
  }
  if (command == "sleep") {
    int ms = 0;
    arguments >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  if (command == "wifi-scan") {
    phone.Link().SendEncrypted(Rts::RtsConnection_5(Rts::RtsWifiScanRequest()));
    const auto answer = phone.Expect(kScanResponseTag, kWifiTimeoutMs);
    if (!answer) return false;
    const Rts::RtsWifiScanResponse_3 scan = answer->Message().Get_RtsWifiScanResponse_3();
    printf("phone: scan status %u, %zu networks\n", scan.statusCode, scan.scanResult.size());
    for (const Rts::RtsWifiScanResult_3& network : scan.scanResult) {
      printf("phone:   %s \"%s\" auth %u strength %u%s\n", network.wifiSsidHex.c_str(),
             HexSsidText(network.wifiSsidHex).c_str(), network.authType, network.signalStrength,
             network.provisioned ? " known" : "");
    }
    return scan.statusCode == 0;
  }
  if (command == "wifi-join") {
    std::string hexSsid, password;
    int timeout = 15;
    arguments >> hexSsid >> password >> timeout;
    phone.Link().SendEncrypted(Rts::RtsConnection_5(
        Rts::RtsWifiConnectRequest(hexSsid, password, static_cast<uint8_t>(timeout), 6, false)));
    const auto answer = phone.Expect(kConnectResponseTag, kWifiTimeoutMs + timeout * 1000);
    if (!answer) return false;
    const Rts::RtsWifiConnectResponse_3 result = answer->Message().Get_RtsWifiConnectResponse_3();
    printf("phone: on %s, wifi state %u, connect result %u\n", result.wifiSsidHex.c_str(), result.wifiState,
           result.connectResult);
    return result.connectResult == 0;
  }
  if (command == "frames") {
    std::string spi, folder;
    arguments >> spi >> folder;
    return SaveFrames(spi, folder);
  }
  printf("phone: unknown step '%s'\n", command.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) {
    fprintf(stderr, "usage: %s SCRIPT\n", argv[0]);
    return 2;
  }
  std::ifstream script(argv[1]);
  if (!script) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  FakePhone phone;
  if (!phone.Listening()) {
    fprintf(stderr, "cannot listen on the BLE daemon's socket\n");
    return 1;
  }
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string command;
    if (!(words >> command) || command[0] == '#') continue;
    // The script's passwords stay out of what the phone prints.
    printf("phone: %s\n", Shown(line, command).c_str());
    if (!RunStep(phone, command, words)) {
      printf("phone: step failed: %s\n", Shown(line, command).c_str());
      return 1;
    }
  }
  return 0;
}
