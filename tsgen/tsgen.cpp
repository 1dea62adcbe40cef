#include "tsgen/tsgen.h"

namespace tsgen {
std::vector<std::uint8_t> Generate(const Options&) { return {}; }
bool WriteFile(const std::string&, const Options&) { return false; }
Options BroadcastLike(double byte_rate, double duration_s) {
  Options o;
  o.byte_rate = byte_rate;
  o.duration_s = duration_s;
  return o;
}
}  // namespace tsgen
