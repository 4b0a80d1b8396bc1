// The "/perfmetric" page through a real web service, its commands carried out
// on a test owner's tick as the main loop does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "animProcess/perfMetric/perfMetricAnim.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "webServerProcess/src/webService.h"
#include "webServerProcess/testing/httpClient.h"

namespace Drel {
namespace Zorvel {
namespace {

TEST(PerfMetricWebPage, CommandsRunOnTheOwnersTickAndAnswerTheBrowser) {
  Testing::ScopedSysRoot root;
  Util::Data::DataPlatform platform(root.Root() + "/persistent", root.Root() + "/cache", root.Root() + "/res");
  WebService::WebService service;
  Json::Value config;
  config["port"] = "0";
  service.Start(&platform, config);
  const int port = service.GetListeningPort();
  ASSERT_NE(port, 0);

  PerfMetricAnim metric;
  metric.Init(&platform, &service);
  std::atomic<bool> ticking{true};
  std::thread owner([&] {
    while (ticking) {
      service.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  EXPECT_EQ(Testing::HttpRequest(port, "POST", "/perfmetric", "start").body, "\n");
  const std::string status = Testing::HttpGet(port, "/perfmetric?status").body;
  EXPECT_EQ(status.rfind("Recording,", 0), 0u) << status;
  // A bad command runs nothing and answers an empty page.
  EXPECT_EQ(Testing::HttpGet(port, "/perfmetric?bogus").body, "\n");
  EXPECT_TRUE(metric.IsRecording());

  ticking = false;
  owner.join();
  service.Stop();
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
