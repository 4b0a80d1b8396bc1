#include "animProcess/alexa/fuzz/alexaExceptionFuzzInput.h"

#include <stdlib.h>

#include <memory>
#include <string>

#include "animProcess/alexa/testing/alexaClientRig.h"

namespace Drel {
namespace Zorvel {

namespace {

// One client for the whole run, signed in to nothing: directives reach its
// agents through the sequencer all the same.
struct FuzzClient {
  FuzzClient() {
    char folder[] = "/tmp/alexaExceptionFuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    // A loopback port where nothing listens.
    rig = std::make_unique<AlexaClientRig>("http://127.0.0.1:9", folder);
    if (rig->Ready()) client = rig->CreateClient();
  }
  std::unique_ptr<AlexaClientRig> rig;
  std::shared_ptr<AlexaClient> client;
};

}  // namespace

void FeedAlexaExceptionFuzzInput(const uint8_t* data, size_t size) {
  static FuzzClient* fuzzClient = new FuzzClient();  // lives for the run
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (fuzzClient->rig && fuzzClient->rig->observer) fuzzClient->rig->observer->onExceptionReceived(text);
  AlexaClientRig::SendDirectiveThroughConsole(text);
  if (fuzzClient->rig && fuzzClient->rig->observer) fuzzClient->rig->observer->Update();
}

}  // namespace Zorvel
}  // namespace Drel
