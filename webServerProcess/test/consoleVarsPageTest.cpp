// The console-variables page: its generated controls, and the real template
// rendered and driven by headless Chromium against a real server.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "webServerProcess/src/webService.h"
#include "webServerProcess/testing/browser.h"
#include "webServerProcess/testing/httpClient.h"
#include "webServerProcess/testing/ownerTicker.h"
#include "drel/testing/waitFor.h"

namespace Drel {
namespace Zorvel {
namespace WebService {
namespace {

using namespace std::chrono_literals;
using Testing::Chromium;
using Testing::ChromiumPath;
using Testing::DevToolsPage;
using Testing::WaitFor;

// Generated controls.
bool gGenFlag = true;
// A zero-based index into the names given to gGenModeVar: 2 is "Fast", the option the expected
// page marks as selected.
int32_t gGenMode = 2;
int32_t gGenLevel = -3;
uint32_t gGenCount = 7;
float gGenGain = 0.25f;
float gGenVolume = 1.5f;
// Constructing these objects is what makes the controls appear on the page; no test hands them
// over. Each one points at a plain global, so a test can read the variable directly after the page
// has changed it.
Util::ConsoleVar<bool> gGenFlagVar("kGen_Flag", "PageGen", &gGenFlag, false);
Util::ConsoleVar<int32_t> gGenModeVar("kGen_Mode", "PageGen", &gGenMode, "Off,Slow,Fast", false);
Util::ConsoleVar<int32_t> gGenLevelVar("kGen_Level", "PageGen", &gGenLevel, -10, 10, false);
Util::ConsoleVar<uint32_t> gGenCountVar("kGen_Count", "PageGen", &gGenCount, 0u, 100u, false);
Util::ConsoleVar<float> gGenGainVar("kGen_Gain", "PageGen", &gGenGain, 0.0f, 2.0f, false);
// The part after the dot becomes a fieldset named "Audio" inside PageGen's tab, not a tab of its
// own.
Util::ConsoleVar<float> gGenVolumeVar("kGen_Volume", "PageGen.Audio", &gGenVolume, 0.0f, 4.0f, false);
// The category ends in a digit to show how tab ids are formed. It shares gGenVolume with
// kGen_Volume and has no range.
Util::ConsoleVar<float> gGenDigitVar("kGen_Digit", "PageGen2", &gGenVolume, false);
// The last argument describes the parameters. It becomes the tooltip, and because it is not empty
// the control gets a text field for arguments; GenReset, with an empty one, is rendered as a lone
// button.
Util::IConsoleFunction gGenPlay("GenPlay", [](Util::ConsoleFunctionContextRef) {}, "PageGen",
                                "const char* animName, optional int numLoops");
Util::IConsoleFunction gGenReset("GenReset", [](Util::ConsoleFunctionContextRef) {}, "PageGen2", "");

// What the browser shows and changes.
bool gShotEnabled = true;
// These starting values are part of the golden picture: changing a value, name, range or category
// here calls for a new golden. Mode 1 shows "Active".
int32_t gShotMode = 1;
int32_t gShotLevel = 4;
float gShotGain = 0.5f;
Util::ConsoleVar<bool> gShotEnabledVar("kShot_Enabled", "PageShot", &gShotEnabled, false);
Util::ConsoleVar<int32_t> gShotModeVar("kShot_Mode", "PageShot", &gShotMode, "Idle,Active,Sleep", false);
Util::ConsoleVar<int32_t> gShotLevelVar("kShot_Level", "PageShot", &gShotLevel, 0, 10, false);
Util::ConsoleVar<float> gShotGainVar("kShot_Gain", "PageShot", &gShotGain, 0.0f, 1.0f, false);
Util::IConsoleFunction gShotCall("ShotCall", [](Util::ConsoleFunctionContextRef) {}, "PageShot", "int count");

// Kept in a category apart from PageShot because the click test changes these values and does not
// put them back.
bool gClickFlag = true;
int32_t gClickMode = 0;
Util::ConsoleVar<bool> gClickFlagVar("kClick_Flag", "PageClick", &gClickFlag, false);
Util::ConsoleVar<int32_t> gClickModeVar("kClick_Mode", "PageClick", &gClickMode, "Idle,Active,Sleep", false);

// Holds all the markers the generator fills in, with a little fixed markup around them, so that a
// test can compare the whole page. The style and script markers give way to nothing here, while
// the two include markers yield tags on a standalone page only.
constexpr char kTemplate[] =
    "<head>/* -- generated stylesheet includes -- *//* -- generated jquery includes -- */"
    "<style>/* -- generated style -- */</style><script>// -- generated script --</script></head>"
    "<body><!-- generated html --></body>";

// Returns the bytes unchanged, or an empty string when the path cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A service with the given template, ticked by a test owner.
class ConsoleVarsPageTest : public ::testing::Test {
 protected:
  // Runs once per suite, and the browser fixture inherits it, so these statics are set up anew for
  // that suite. The root comes first because the platform's paths are built from it.
  static void SetUpTestSuite() {
    sRoot = new Testing::ScopedSysRoot();
    sPlatform = new Util::Data::DataPlatform(sRoot->Root() + "/persistent", sRoot->Root() + "/cache",
                                             sRoot->Root() + "/res");
  }
  static void TearDownTestSuite() {
    // Goes in reverse order of creation: the services were started with the platform, and the
    // platform's paths lie under the root.
    for (WebService* service : sServices) delete service;
    // The list outlives this suite. Left filled, it would make the teardown of the next suite that
    // shares it delete the same services again.
    sServices.clear();
    delete sPlatform;
    delete sRoot;
  }

  // Each test calls this before Page or a request, since it creates the service that those use.
  // The template is put in place before the service starts.
  void StartWithTemplate(const std::string& templateText) {
    sRoot->WriteFile("/res/webserver/consolevarsui.html", templateText);
    Json::Value config;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; GetListeningPort
    // tells which one it was.
    config["port"] = "0";
    // A service is never stopped here (that would quiet the queued routes of
    // the whole process); each test of a process gets one of its own.
    sService = new WebService();
    // Listed before Start, so the service is deleted at the end of the suite even if it never gets
    // to listen.
    sServices.push_back(sService);
    sService->Start(sPlatform, config);
    // A failed ASSERT leaves this helper, not the test that called it, and then no ticker is
    // created.
    ASSERT_NE(sService->GetListeningPort(), 0);
    _owner = std::make_unique<Testing::OwnerTicker<WebService>>(*sService);
  }
  // The ticker works on the service by reference, so it has to end before the suite's teardown
  // deletes that service. The service itself stays alive, without an owner ticking it.
  void TearDown() override { _owner.reset(); }

  std::string Page(const std::string& filter, bool standalone) {
    // The leftover text shows that the generator replaces the string instead of appending to it.
    std::string page = "old text";
    sService->GenerateConsoleVarsUI(page, filter, standalone);
    return page;
  }

  static Testing::ScopedSysRoot* sRoot;
  static Util::Data::DataPlatform* sPlatform;
  // The service of the current test; sServices owns it along with those of earlier tests.
  static WebService* sService;
  static std::vector<WebService*> sServices;
  std::unique_ptr<Testing::OwnerTicker<WebService>> _owner;
};
Testing::ScopedSysRoot* ConsoleVarsPageTest::sRoot = nullptr;
Util::Data::DataPlatform* ConsoleVarsPageTest::sPlatform = nullptr;
WebService* ConsoleVarsPageTest::sService = nullptr;
std::vector<WebService*> ConsoleVarsPageTest::sServices;

TEST_F(ConsoleVarsPageTest, OneCategoryRendersEachKindOfControl) {
  StartWithTemplate(kTemplate);
  const std::string page = Page("PageGen", true);
  // The variables come out as Count, Flag, Gain, Level, Mode, although they are declared in
  // another order. Integer sliders have a scale of 1 and float sliders 100.0, and a float limit
  // such as 2.0f is printed as "2". kGen_Volume is absent because its category is PageGen.Audio,
  // not PageGen.
  const std::string expected =
      "<head><link rel=\"stylesheet\" href=\"jquery-ui.css\">\n<link rel=\"stylesheet\" href=\"style.css\">\n"
      "<script src=\"jquery-1.12.4.js\"></script>\n<script src=\"jquery-ui.js\"></script>\n"
      "<style></style><script></script></head><body>"
      "<div id=\"tabs\">\n    <ul>\n        <li><a href=\"#tabs-PageGen\">PageGen</a></li>\n    </ul>\n"
      "    <div id=\"tabs-PageGen\">\n    "
      // Variables by name, then functions.
      "                <div>\n"
      "                  <label for=\"kGen_Count_amount\">kGen_Count:</label>\n"
      "                  <div id=\"kGen_Count\" class=\"slider\" data-value=\"7\" data-begin=\"0\" data-end=\"100\" "
      "data-scale=\"1\" style=\"width: 100px; margin: 0.25em;\"></div>\n"
      "                  <input type=\"text\" id=\"kGen_Count_amount\" class=\"amount\" min=\"0\" max=\"100\" "
      "style=\"margin: 0.25em; border:1; font-weight:bold;\">\n"
      "                </div><br>\n"
      "                <div>\n"
      "                    <label for=\"kGen_Flag\">kGen_Flag</label>\n"
      "                    <input type=\"checkbox\" name=\"kGen_Flag\" id=\"kGen_Flag\" "
      "onclick=\"onCheckboxClickHandler(this)\" checked>\n"
      "                </div>\n                <br>\n"
      "                <div>\n"
      "                  <label for=\"kGen_Gain_amount\">kGen_Gain:</label>\n"
      "                  <div id=\"kGen_Gain\" class=\"slider\" data-value=\"0.25\" data-begin=\"0\" data-end=\"2\" "
      "data-scale=\"100.0\" style=\"width: 100px; margin: 0.25em;\"></div>\n"
      "                  <input type=\"text\" id=\"kGen_Gain_amount\" class=\"amount\" min=\"0\" max=\"2\" "
      "style=\"margin: 0.25em; border:1; font-weight:bold;\">\n"
      "                </div><br>\n"
      "                <div>\n"
      "                  <label for=\"kGen_Level_amount\">kGen_Level:</label>\n"
      "                  <div id=\"kGen_Level\" class=\"slider\" data-value=\"-3\" data-begin=\"-10\" data-end=\"10\" "
      "data-scale=\"1\" style=\"width: 100px; margin: 0.25em;\"></div>\n"
      "                  <input type=\"text\" id=\"kGen_Level_amount\" class=\"amount\" min=\"-10\" max=\"10\" "
      "style=\"margin: 0.25em; border:1; font-weight:bold;\">\n"
      "                </div><br>\n"
      "                <div>\n"
      "                    <label for=\"kGen_Mode\">kGen_Mode</label>\n"
      "                    <select name=\"kGen_Mode\" id=\"kGen_Mode\" class=\"listbox\">\n"
      "                        <option >Off</option>\n"
      "                        <option >Slow</option>\n"
      "                        <option selected=\"selected\">Fast</option>\n"
      "                    </select>\n"
      "                </div>\n                <br>\n"
      "                <div>\n"
      "                  <a id=\"tt\" title=\"(const char* animName, optional int numLoops)\"><label "
      "for=\"GenPlay_function\">GenPlay:</label></a>\n"
      "                  <input type=\"text\" id=\"GenPlay_args\" value=\"\" style=\"margin: 0.25em; border:1; "
      "font-weight:bold;\">\n"
      "                  <input type=\"submit\" id=\"GenPlay_function\" value=\"Call\" class=\"function\">\n"
      "                </div><br>\n"
      "\n    </div>\n</div>\n</body>";
  // The comparison covers every blank and newline, so a change of whitespace in the generator
  // fails here too.
  EXPECT_EQ(page, expected);
}

TEST_F(ConsoleVarsPageTest, DottedCategoriesBecomeFieldsetsAndTabIdsKeepOnlyLetters) {
  StartWithTemplate(kTemplate);
  // Everything (embedded: no includes).
  const std::string page = Page("", false);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_EQ(page.find("/* --"), std::string::npos);
  // The page now holds the controls of all categories, so positions are compared instead of the
  // full text. The order of tab, own control, fieldset and next tab proves that the fieldset lies
  // inside PageGen's tab.
  const size_t tab = page.find("    <div id=\"tabs-PageGen\">\n");
  const size_t ownControls = page.find("id=\"kGen_Flag\"");
  const size_t fieldset = page.find("                <fieldset>\n                    <legend>Audio</legend>\n"
                                    "                <div>\n                  <label for=\"kGen_Volume_amount\">");
  // The digit of "PageGen2" turns into an underscore in the id, while the visible label keeps it.
  const size_t nextTab = page.find("    <div id=\"tabs-PageGen_\">\n");
  ASSERT_NE(tab, std::string::npos);
  ASSERT_NE(fieldset, std::string::npos);
  // A missing tab would give npos, the largest size_t, and the last comparison below would then
  // pass without this check.
  ASSERT_NE(nextTab, std::string::npos);
  EXPECT_LT(tab, ownControls);
  EXPECT_LT(ownControls, fieldset);
  EXPECT_LT(fieldset, nextTab);
  EXPECT_NE(page.find("<li><a href=\"#tabs-PageGen_\">PageGen2</a></li>"), std::string::npos);
  // A function without arguments is just its button.
  EXPECT_NE(page.find("                <div>\n                  <input type=\"submit\" value=\"GenReset\" "
                      "class=\"function\">\n                </div><br>\n"),
            std::string::npos);
  // A dotted category has no tab of its own.
  EXPECT_EQ(page.find("#tabs-PageGen_Audio"), std::string::npos);

  // The exact category only: no fieldsets of its sub-categories.
  EXPECT_EQ(Page("PageGen", false).find("<fieldset>"), std::string::npos);
  // Filtering by a sub-category still shows the parent's tab around it, but without the parent's
  // own controls.
  const std::string subCategory = Page("PageGen.Audio", false);
  EXPECT_NE(subCategory.find("    <ul>\n        <li><a href=\"#tabs-PageGen\">PageGen</a></li>\n    </ul>\n"),
            std::string::npos);
  EXPECT_EQ(subCategory.find("kGen_Flag"), std::string::npos);
  EXPECT_NE(Page("PageGen.Audio", false).find("<legend>Audio</legend>"), std::string::npos);
  // Category names are matched with their case. A filter that matches nothing gives a page with an
  // empty tab list, not an error.
  EXPECT_EQ(Page("pagegen", false), "<head><style></style><script></script></head><body><div id=\"tabs\">\n"
                                    "    <ul>\n    </ul>\n</div>\n</body>");
}

TEST_F(ConsoleVarsPageTest, RouteServesThePageAndATemplateWithoutMarkersStaysAsItIs) {
  StartWithTemplate("<html>no markers</html>");
  EXPECT_EQ(Page("PageGen", true), "<html>no markers</html>");
  const Testing::HttpReply reply = Testing::HttpGet(sService->GetListeningPort(), "/consolevars?embedded");
  // The closing newline is added by the route; the generator's own text, checked above, has none.
  EXPECT_EQ(reply.body, "<html>no markers</html>\n");
}

// ---- headless Chromium ---------------------------------------------------------

// Layout, not glyphs: both pictures are blurred so that font rendering
// differences fade, then the share of clearly different pixels is measured.
double ShareOfDifferentPixels(const cv::Mat& a, const cv::Mat& b) {
  // Both pictures must be three-channel BGR and equal in size: the conversion needs the channels,
  // and absdiff throws on sizes that differ.
  cv::Mat grayA, grayB, blurA, blurB, diff;
  cv::cvtColor(a, grayA, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, grayB, cv::COLOR_BGR2GRAY);
  // With an empty kernel size, OpenCV derives the kernel from the sigma of 3 pixels.
  cv::GaussianBlur(grayA, blurA, cv::Size(0, 0), 3.0);
  cv::GaussianBlur(grayB, blurB, cv::Size(0, 0), 3.0);
  cv::absdiff(blurA, blurB, diff);
  // Gray levels run from 0 to 255; a pixel counts as different when the blurred levels are more
  // than 40 apart. The mask is nonzero at those pixels.
  cv::Mat different = diff > 40;
  return static_cast<double>(cv::countNonZero(different)) / static_cast<double>(diff.total());
}

// Runs the real template and stylesheet in a browser, on top of the same service setup. Without
// Chromium the tests are skipped before a service is started, and TearDown then resets an empty
// pointer, which does nothing.
class ConsoleVarsBrowserTest : public ConsoleVarsPageTest {
 protected:
  void SetUp() override {
    if (ChromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
    const std::string resources = QUENOR_WEB_RESOURCES;
    // The page links to style.css, so the stylesheet has to lie beside the template in the
    // directory the service serves from.
    for (const char* name : {"consolevarsui.html", "style.css"}) {
      sRoot->WriteFile("/res/webserver/" + std::string(name), ReadAll(resources + "/" + name));
    }
    StartWithTemplate(ReadAll(resources + "/consolevarsui.html"));
    _home = sRoot->Root() + "/browser";
    Util::FileUtils::CreateDirectory(_home, false, true, 0700);
  }
  // Valid only after StartWithTemplate, because the port is not known until the service listens.
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(sService->GetListeningPort()) + target;
  }
  std::string _home;
};

TEST_F(ConsoleVarsBrowserTest, PageLooksLikeTheGolden) {
  const std::string shot = _home + "/consolevars.png";
  Chromium browser(_home, {"--window-size=640,480", "--screenshot=" + shot, Url("/consolevars?PageShot")});
  // In screenshot mode the browser writes the picture and quits, so its exit marks the moment the
  // picture can be read.
  ASSERT_TRUE(browser.WaitForExit(60s)) << browser.ErrorOutput();
  const cv::Mat actual = cv::imread(shot, cv::IMREAD_COLOR);
  // imread reports a missing or unreadable picture as an empty matrix, not as an exception.
  ASSERT_FALSE(actual.empty()) << browser.ErrorOutput();
  const std::string goldenPath = std::string(QUENOR_WEB_GOLDEN) + "/consoleVarsPage.png";
  // Setting the environment variable, to whatever value, overwrites the golden with this
  // screenshot. The comparison below then sees the picture it has just stored and finds no
  // difference.
  if (getenv("QUENOR_WEB_UPDATE_GOLDEN") != nullptr) cv::imwrite(goldenPath, actual);
  const cv::Mat golden = cv::imread(goldenPath, cv::IMREAD_COLOR);
  ASSERT_FALSE(golden.empty()) << "no golden at " << goldenPath << "; the screenshot is " << shot;
  ASSERT_EQ(actual.size(), golden.size());
  const double share = ShareOfDifferentPixels(actual, golden);
  // On a 640 by 480 picture, which has 307200 pixels, the limit is 3072 differing pixels.
  EXPECT_LT(share, 0.01) << "screenshot " << shot << " differs from " << goldenPath;
  // The comparison does see layout: the same page a little lower is far off.
  cv::Mat shifted = cv::Mat(golden.size(), golden.type(), cv::Scalar(255, 255, 255));
  // Moves the picture down by 24 rows: the top 24 stay white and the bottom 24 are cut off. At 480
  // rows, 456 are copied. Both rectangles must be equal in size, or copyTo would allocate a new
  // matrix instead of writing into shifted.
  golden(cv::Rect(0, 0, golden.cols, golden.rows - 24)).copyTo(shifted(cv::Rect(0, 24, golden.cols, golden.rows - 24)));
  EXPECT_GT(ShareOfDifferentPixels(shifted, golden), 0.01);
}

TEST_F(ConsoleVarsBrowserTest, ChangingControlsInTheBrowserSetsTheVariables) {
  // Debugging port 0 makes the browser choose a free port, which WaitForDevTools then reports; 0
  // from it means failure.
  Chromium browser(_home, {"--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
                           Url("/consolevars?PageClick")});
  std::string browserPath;
  const int devToolsPort = browser.WaitForDevTools(browserPath);
  ASSERT_NE(devToolsPort, 0) << browser.ErrorOutput();
  // Declared after the browser, so it is destroyed first, while the browser it talks to still
  // exists.
  DevToolsPage page(devToolsPort, browserPath);
  ASSERT_TRUE(page.IsAttached()) << page.Error();
  // Clicking before the document has loaded could find no element, or one whose script is not
  // ready yet.
  ASSERT_TRUE(WaitFor([&] {
    return page.Evaluate("document.readyState === 'complete' && !!document.getElementById('kClick_Flag')").asBool();
  }, 20s));

  // The click toggles the flag. Had it started out false, the wait below would succeed at once and
  // prove nothing.
  ASSERT_TRUE(gClickFlag);
  // The trailing "true" gives the script a plain result to return, as click() itself yields
  // undefined.
  page.Evaluate("document.getElementById('kClick_Flag').click(); true");
  EXPECT_TRUE(WaitFor([] { return !gClickFlag; }));

  // Setting selectedIndex from a script fires no change event, so the event is sent by hand to run
  // the page's handler. Index 2 is "Sleep".
  page.Evaluate("var list = document.getElementById('kClick_Mode'); list.selectedIndex = 2;"
                "list.dispatchEvent(new Event('change')); true");
  // The change reaches the variable through a request to the server, so the test polls instead of
  // checking once.
  EXPECT_TRUE(WaitFor([] { return gClickMode == 2; }));
  // The page shows what the server answered.
  std::string shown;
  // The answer may reach the page after the variable has changed, and until then the output can
  // still show earlier text. The last text read is kept outside the lambda for the failure
  // message.
  EXPECT_TRUE(WaitFor([&] {
    shown = page.Evaluate("document.getElementById('output').textContent.trim()").asString();
    return shown == gClickModeVar.ToString();
  })) << shown;
}

}  // namespace
}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
