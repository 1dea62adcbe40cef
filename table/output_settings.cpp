/*
 * Translates the output settings to and from key=value extras, and describes or checks them as
 * text. Each value is read independently, so one bad entry does not affect the others. Defaults
 * are taken from a fresh t_output_settings everywhere, so changing a default there also changes
 * what is stored and what the summary mentions.
 */
#include "table/output_settings.h"

#include "table/number_text.h"

namespace {

constexpr std::string_view kTtlKey = "output.ttl";
constexpr std::string_view kInterfaceKey = "output.interface";
constexpr std::string_view kDscpKey = "output.dscp";
constexpr std::string_view kLoopKey = "output.loop";
constexpr std::string_view kRtpKey = "output.rtp";

// A whole decimal number in [low, high], nothing around it.
bool ReadNumber(const std::string* text, std::int32_t low, std::int32_t high, std::int32_t& out) {
  // Nine digits at most, so the value stays below 2^31 without an overflow check. Signs and spaces
  // fail the digit test below.
  if (!text || text->empty() || text->size() > 9) return false;
  std::int32_t value = 0;
  for (char c : *text) {
    if (!IsDecimalDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool ReadFlag(const std::string* text, bool& out) {
  if (!text || (*text != "0" && *text != "1")) return false;
  out = *text == "1";
  return true;
}

// A default erases the key instead of just skipping it: after TTL 8 was stored, going back to 1
// must remove the old line, or the next read would bring 8 back.
void Store(t_extras& extras, std::string_view key, bool is_default, std::string_view value) {
  if (is_default) {
    extras.Erase(key);
  } else {
    extras.Set(key, value);
  }
}

}  // namespace

t_output_settings OutputSettings_FromExtras(const t_extras& extras) {
  t_output_settings s;
  // The results can be ignored because ReadNumber and ReadFlag write their output only on success;
  // otherwise the default set by the constructor stays.
  ReadNumber(extras.Find(kTtlKey), kTtlMin, kTtlMax, s.ttl);
  ReadNumber(extras.Find(kDscpKey), kDscpMin, kDscpMax, s.dscp);
  ReadFlag(extras.Find(kLoopKey), s.loop);
  ReadFlag(extras.Find(kRtpKey), s.rtp);
  if (const std::string* name = extras.Find(kInterfaceKey)) s.multicast_interface = *name;
  return s;
}

void OutputSettings_ToExtras(const t_output_settings& settings, t_extras& extras) {
  const t_output_settings defaults;
  // An out-of-range value skips the whole step, so whatever the key held before remains.
  if (settings.ttl >= kTtlMin && settings.ttl <= kTtlMax)
    Store(extras, kTtlKey, settings.ttl == defaults.ttl, std::to_string(settings.ttl));
  if (settings.dscp >= kDscpMin && settings.dscp <= kDscpMax)
    Store(extras, kDscpKey, settings.dscp == defaults.dscp, std::to_string(settings.dscp));
  Store(extras, kInterfaceKey, settings.multicast_interface.empty(), settings.multicast_interface);
  Store(extras, kLoopKey, settings.loop == defaults.loop, settings.loop ? "1" : "0");
  Store(extras, kRtpKey, settings.rtp == defaults.rtp, settings.rtp ? "1" : "0");
}

std::string OutputSettings_Summary(const t_output_settings& settings) {
  const t_output_settings defaults;
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += " \u00b7 ";  // a middle dot
    text += part;
  };
  if (settings.ttl != defaults.ttl) add("TTL " + std::to_string(settings.ttl));
  if (settings.dscp != defaults.dscp) add("DSCP " + std::to_string(settings.dscp));
  if (!settings.multicast_interface.empty()) add("via " + settings.multicast_interface);
  // The wording is fixed to the present defaults: it is right only while loop defaults to true and
  // rtp to false.
  if (settings.loop != defaults.loop) add("no loop");
  if (settings.rtp != defaults.rtp) add("RTP");
  return text;
}

// Reports only the first problem, in the order TTL, DSCP, interface name. An empty string means
// all three passed.
std::string OutputSettings_Check(const t_output_settings& settings) {
  if (settings.ttl < kTtlMin || settings.ttl > kTtlMax)
    return "The multicast TTL must be " + std::to_string(kTtlMin) + " to " +
           std::to_string(kTtlMax) + ", not " + std::to_string(settings.ttl) + ".";
  if (settings.dscp < kDscpMin || settings.dscp > kDscpMax)
    return "The DSCP class must be " + std::to_string(kDscpMin) + " to " +
           std::to_string(kDscpMax) + ", not " + std::to_string(settings.dscp) + ".";
  // An extras value has to fit on one settings line, so the name is held to the same rule.
  if (!Extras_IsValue(settings.multicast_interface))
    return "The name of the multicast interface must be one line of at most 499 bytes.";
  return {};
}
