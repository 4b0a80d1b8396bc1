/*
 * Reads a file's raw bytes for the tests and turns JSON text into a value.
 */
#include "tlmTestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace TlmTest {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened puts nothing into the stream, so the result is empty.
  text << file.rdbuf();
  return text.str();
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text << errors;
  return root;
}

}  // namespace TlmTest
