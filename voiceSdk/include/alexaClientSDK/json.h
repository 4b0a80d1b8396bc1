// JSON text in and out for the SDK and its stand-in service. Parsing is for
// outside text: nesting is bounded and a parse never throws.
#pragma once

#include <json/value.h>

#include <string>

namespace alexaClientSDK {

bool parseJson(const std::string& text, Json::Value* value);
// True only for an object.
bool parseJsonObject(const std::string& text, Json::Value* value);
std::string compactJson(const Json::Value& value);

}  // namespace alexaClientSDK
