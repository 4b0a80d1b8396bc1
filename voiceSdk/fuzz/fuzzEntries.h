// What the fuzzers feed, shared with the test that replays their kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alexaClientSDK {

// Any text as a directive and as each JSON answer of the service.
void fuzzServiceText(const uint8_t* data, size_t size);
// Any bytes as a reply body, cut into pieces at points the first byte picks,
// through the reply reader into directives and attachments.
void fuzzReplyBody(const uint8_t* data, size_t size);
// The first byte picks one of the agents' directives, the rest is its
// payload; it goes through the interpreter and the sequencer to the agent.
void fuzzAgentPayload(const uint8_t* data, size_t size);

}  // namespace alexaClientSDK
