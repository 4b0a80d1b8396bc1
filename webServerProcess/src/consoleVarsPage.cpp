// The console-variables page: every console variable as a control and every
// console function as a call button, in tabs by category, filled into the
// page template. The template's script finds the controls by these ids and
// classes, so their form is fixed.
#include <cctype>
#include <cstdio>
#include <map>

#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "webServerProcess/src/webQuery.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

// The longest text Format has to hold is well below this: three 64-bit numbers of at most 20
// characters plus 54 characters of fixed attribute text make 114, and one more for the terminator.
constexpr size_t kAttributeCapacity = 200;

// Formats into a fixed buffer, so a longer text comes back cut to 199 characters. The arguments
// pass through C varargs and must have exactly the type their conversion names, which is why
// callers cast the integers to long long.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[kAttributeCapacity] = {0};
  std::snprintf(text, sizeof(text), format, args...);
  return text;
}

std::string LabelLine(const std::string& name) {
  return "                    <label for=\"" + name + "\">" + name + "</label>\n";
}

// Picks the control by testing in order: a toggleable variable becomes a checkbox, an enum a
// drop-down list, and what remains a slider with a text box. The order decides for a variable that
// answers yes to more than one test.
std::string VariableControl(const Util::IConsoleVariable& variable) {
  const std::string name = EscapeHtml(variable.GetID());
  std::string html = "                <div>\n";
  if (variable.IsToggleable()) {
    html += LabelLine(name);
    html += "                    <input type=\"checkbox\" name=\"" + name + "\" id=\"" + name +
            "\" onclick=\"onCheckboxClickHandler(this)\"";
    if (variable.GetAsInt64() != 0) html += " checked";
    html += ">\n                </div>\n                <br>\n";
    return html;
  }
  if (variable.IsEnumType()) {
    html += LabelLine(name);
    html += "                    <select name=\"" + name + "\" id=\"" + name + "\" class=\"listbox\">\n";
    const std::vector<std::string>& values = variable.EnumValues();
    for (size_t i = 0; i < values.size(); ++i) {
      html += "                        <option ";
      // The variable's integer value is taken as an index into the names: with value 2 the third
      // option is selected. The index is cast to a signed type so that a negative value matches no
      // option instead of turning into a huge unsigned one.
      if (static_cast<int64_t>(i) == variable.GetAsInt64()) html += "selected=\"selected\"";
      html += ">" + EscapeHtml(values[i]) + "</option>\n";
    }
    html += "                    </select>\n                </div>\n                <br>\n";
    return html;
  }
  std::string data;
  std::string limits;
  // Signed and unsigned integers go through separate accessors and conversions, as neither 64-bit
  // type holds the other's range: 18446744073709551615 would print as -1 through %lld.
  if (variable.IsIntegerType() && variable.IsSignedType()) {
    data = Format("data-value=\"%lld\" data-begin=\"%lld\" data-end=\"%lld\" data-scale=\"1\"",
                  static_cast<long long>(variable.GetAsInt64()), static_cast<long long>(variable.GetMinAsInt64()),
                  static_cast<long long>(variable.GetMaxAsInt64()));
    limits = Format("min=\"%lld\" max=\"%lld\"", static_cast<long long>(variable.GetMinAsInt64()),
                    static_cast<long long>(variable.GetMaxAsInt64()));
  } else if (variable.IsIntegerType()) {
    data = Format("data-value=\"%llu\" data-begin=\"%llu\" data-end=\"%llu\" data-scale=\"1\"",
                  static_cast<unsigned long long>(variable.GetAsUInt64()),
                  static_cast<unsigned long long>(variable.GetMinAsUInt64()),
                  static_cast<unsigned long long>(variable.GetMaxAsUInt64()));
    limits = Format("min=\"%llu\" max=\"%llu\"", static_cast<unsigned long long>(variable.GetMinAsUInt64()),
                    static_cast<unsigned long long>(variable.GetMaxAsUInt64()));
  } else {
    // %g keeps six significant digits, so a value of 0.1234567 reaches the page as 0.123457.
    data = Format("data-value=\"%g\" data-begin=\"%g\" data-end=\"%g\" data-scale=\"100.0\"", variable.GetAsDouble(),
                  variable.GetMinAsDouble(), variable.GetMaxAsDouble());
    limits = Format("min=\"%g\" max=\"%g\"", variable.GetMinAsDouble(), variable.GetMaxAsDouble());
  }
  html += "                  <label for=\"" + name + "_amount\">" + name + ":</label>\n";
  html += "                  <div id=\"" + name + "\" class=\"slider\" " + data +
          " style=\"width: 100px; margin: 0.25em;\"></div>\n";
  html += "                  <input type=\"text\" id=\"" + name + "_amount\" class=\"amount\" " + limits +
          " style=\"margin: 0.25em; border:1; font-weight:bold;\">\n";
  html += "                </div><br>\n";
  return html;
}

std::string FunctionControl(const Util::IConsoleFunction& function) {
  const std::string name = EscapeHtml(function.GetID());
  const std::string signature = EscapeHtml(function.GetArgumentText());
  std::string html = "                <div>\n";
  // Without arguments one button is enough, and its value is the function's name. With arguments
  // the button's value is just Call, and the name stands in the ids instead: for a function Say,
  // Say_args is the text box and Say_function the button.
  if (signature.empty()) {
    html += "                  <input type=\"submit\" value=\"" + name + "\" class=\"function\">\n";
  } else {
    html += "                  <a id=\"tt\" title=\"(" + signature + ")\"><label for=\"" + name + "_function\">" + name +
            ":</label></a>\n";
    html += "                  <input type=\"text\" id=\"" + name +
            "_args\" value=\"\" style=\"margin: 0.25em; border:1; font-weight:bold;\">\n";
    html += "                  <input type=\"submit\" id=\"" + name + "_function\" value=\"Call\" class=\"function\">\n";
  }
  html += "                </div><br>\n";
  return html;
}

// Puts an underscore for each character that is not a letter, digits included: "Cam 1" becomes
// Cam__. The link and the panel of a tab must both go through here, or the link's target would not
// match the panel's id.
std::string TabId(const std::string& tabName) {
  std::string id = tabName;
  for (char& c : id) {
    if (!std::isalpha(static_cast<unsigned char>(c))) c = '_';
  }
  return id;
}

// A missing marker leaves the page as it was, so an empty template gives an empty page.
void ReplaceFirst(std::string& page, const std::string& marker, const std::string& fragment) {
  const size_t at = page.find(marker);
  if (at != std::string::npos) page.replace(at, marker.size(), fragment);
}

}  // namespace

void WebService::GenerateConsoleVarsUI(std::string& page, const std::string& categoryFilter, bool standalone) const {
  std::string stylesheetIncludes;
  std::string scriptIncludes;
  if (standalone) {
    stylesheetIncludes = "<link rel=\"stylesheet\" href=\"jquery-ui.css\">\n<link rel=\"stylesheet\" href=\"style.css\">\n";
    scriptIncludes = "<script src=\"jquery-1.12.4.js\"></script>\n<script src=\"jquery-ui.js\"></script>\n";
  }

  Util::ConsoleSystem& console = Util::ConsoleSystem::Instance();
  // The map gathers the variables and functions of one category under one key and sorts the
  // categories by name. Within a category the variables come first because their loop runs first.
  std::map<std::string, std::string> categoryControls;
  for (const Util::IConsoleVariable* variable : console.Variables()) {
    // The filter must equal the whole category: Vision does not select Vision.Debug. An empty
    // filter lets everything through.
    if (!categoryFilter.empty() && variable->GetCategory() != categoryFilter) continue;
    categoryControls[variable->GetCategory()] += VariableControl(*variable);
  }
  for (const Util::IConsoleFunction* function : console.Functions()) {
    if (!categoryFilter.empty() && function->GetCategory() != categoryFilter) continue;
    categoryControls[function->GetCategory()] += FunctionControl(*function);
  }

  std::map<std::string, std::string> tabs;
  for (const auto& [category, controls] : categoryControls) {
    if (category.find('.') == std::string::npos) tabs[category] += controls;
  }
  for (const auto& [category, controls] : categoryControls) {
    const size_t dot = category.find('.');
    if (dot == std::string::npos) continue;
    // The first dot splits tab from legend: Vision.Face.Debug goes into the tab Vision as a
    // fieldset named Face.Debug. The tab is created here if no undotted category has made it.
    tabs[category.substr(0, dot)] += "                <fieldset>\n                    <legend>" +
                                     EscapeHtml(category.substr(dot + 1)) + "</legend>\n" + controls +
                                     "                </fieldset>\n";
  }

  std::string html = "<div id=\"tabs\">\n    <ul>\n";
  for (const auto& tab : tabs) {
    html += "        <li><a href=\"#tabs-" + TabId(tab.first) + "\">" + EscapeHtml(tab.first) + "</a></li>\n";
  }
  html += "    </ul>\n";
  for (const auto& tab : tabs) {
    html += "    <div id=\"tabs-" + TabId(tab.first) + "\">\n    " + tab.second + "\n    </div>\n";
  }
  html += "</div>\n";

  // Whatever page held is overwritten. The controls are filled in last, so their text is not
  // searched for the other markers.
  page = _consoleVarsUIHTMLTemplate;
  ReplaceFirst(page, "/* -- generated stylesheet includes -- */", stylesheetIncludes);
  ReplaceFirst(page, "/* -- generated jquery includes -- */", scriptIncludes);
  ReplaceFirst(page, "/* -- generated style -- */", "");
  ReplaceFirst(page, "// -- generated script --", "");
  ReplaceFirst(page, "<!-- generated html -->", html);
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
