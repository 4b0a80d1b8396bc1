// What the library's tests read back: files and JSON texts.
#pragma once

#include <json/json.h>

#include <string>

namespace TlmTest {

std::string ReadFile(const std::string& path);
// The parsed text; a text that does not parse fails the test.
Json::Value ParseJson(const std::string& text);

}  // namespace TlmTest
