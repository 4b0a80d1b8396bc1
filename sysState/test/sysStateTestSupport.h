// A fake system root with a fresh SysState over it, and a clock base that
// moves far past every earlier test's, so the process-wide cache of one test
// never answers for the next.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"
#include "sysState/sysState.h"

namespace SysStateTesting {

inline void SetConsoleVar(const char* name, const char* value) {
  auto* variable = Drel::Util::ConsoleSystem::Instance().FindVariable(name);
  ASSERT_NE(variable, nullptr) << name;
  ASSERT_TRUE(variable->ParseText(value)) << name << " = " << value;
}

inline void ResetConsoleVar(const char* name) {
  if (auto* variable = Drel::Util::ConsoleSystem::Instance().FindVariable(name)) variable->ResetToDefault();
}

class SysStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Drel::Zorvel::SysState::removeInstance();
    static uint64_t base_ms = 0;
    base_ms += 100000000;
    _now_ms = base_ms;
  }
  void TearDown() override {
    Drel::Zorvel::SysState::removeInstance();
    Drel::Zorvel::SysState::SetKernelClockQuery(nullptr);
    Drel::Util::sClearErrG();
  }

  Drel::Zorvel::SysState& State() {
    auto* state = Drel::Zorvel::SysState::getInstance();
    state->Update(_now_ms * 1000000);
    return *state;
  }
  // Moves the cache clock on by ms.
  void Advance(uint64_t ms) {
    _now_ms += ms;
    Drel::Zorvel::SysState::getInstance()->Update(_now_ms * 1000000);
  }

  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  uint64_t _now_ms = 0;
};

}  // namespace SysStateTesting
