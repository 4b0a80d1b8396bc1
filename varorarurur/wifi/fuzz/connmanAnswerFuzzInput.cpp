/*
 * Builds one GVariant from raw bytes and runs the readers of connman's answers over it, without a
 * bus. A service list is parsed once, and the parsed services then pass through listing, state,
 * target choice and path decoding; agent parameters are answered by a fresh agent. Nothing checks
 * the results, so a run fails by a crash or a sanitizer's report.
 */
#include "varorarurur/wifi/fuzz/connmanAnswerFuzzInput.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "varorarurur/wifi/connmanAnswers.h"

namespace Drel {
namespace Varorarurur {

void FeedConnmanAnswerFuzzInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  static const char* const kTypes[] = {"(a(oa{sv}))", "(a{sv})", "(oa{sv})", "(os)"};
  const char* type = kTypes[data[0] % 4];
  const std::string names[] = {"", "Home", "\xff", std::string("a\0b", 3)};
  // The low two bits pick the name and the next bit the hidden flag, so a second byte of 5 means
  // "Home" and hidden.
  const std::string& name = names[data[1] % 4];
  const bool hidden = data[1] & 4;
  GBytes* bytes = g_bytes_new(data + 2, size - 2);
  GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  g_bytes_unref(bytes);
  if (!g_variant_is_normal_form(value)) {
    g_variant_unref(value);
    return;
  }
  switch (data[0] % 4) {
    case 0: {
      GVariant* services = g_variant_get_child_value(value, 0);
      const std::vector<ConnmanWifi::ConnmanService> parsed = ConnmanWifi::ParseServices(services);
      ConnmanWifi::ListNetworks(parsed);
      ConnmanWifi::StateOf(parsed);
      ConnmanWifi::ChooseConnectTarget(parsed, name, hidden);
      ConnmanWifi::ChooseForgetTarget(parsed, name);
      for (const ConnmanWifi::ConnmanService& service : parsed) ConnmanWifi::HexSsidFromServicePath(service.path);
      g_variant_unref(services);
      break;
    }
    case 1: {
      GVariant* properties = g_variant_get_child_value(value, 0);
      GVariant* tethering = g_variant_lookup_value(properties, "Tethering", G_VARIANT_TYPE_BOOLEAN);
      if (tethering != nullptr) g_variant_unref(tethering);
      g_variant_unref(properties);
      break;
    }
    // Both agent types land here, and the value is tried with both methods, so RequestInput also
    // meets "(os)" and ReportError also meets "(oa{sv})".
    default: {
      ConnmanWifi::ConnmanAgent agent;
      agent.name = name;
      agent.passphrase = SecretText("secret", 6);
      for (const char* method : {"RequestInput", "ReportError"}) {
        ConnmanWifi::AgentAnswer answer = ConnmanWifi::AnswerAgentCall(agent, method, value);
        if (answer.reply != nullptr) g_variant_unref(g_variant_ref_sink(answer.reply));
      }
      break;
    }
  }
  std::string decoded;
  ConnmanWifi::DecodeHexSsid(std::string(reinterpret_cast<const char*>(data + 2), size - 2), decoded);
  g_variant_unref(value);
}

}  // namespace Varorarurur
}  // namespace Drel
