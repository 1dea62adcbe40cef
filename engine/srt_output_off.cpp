// The build without SRT (Windows): an srt:// row is refused at its checks.

#include "engine/srt_output.h"

bool Srt_Available() { return false; }

std::shared_ptr<SrtOutput> SrtOutput_Open(const t_srt_settings&, std::string& refused) {
  refused = "SRT, which this build does not send";
  return nullptr;
}

void SrtOutput_SetRate(SrtOutput&, double) {}

t_srt_sent SrtOutput_Send(SrtOutput&, const std::uint8_t*, std::size_t) { return {}; }

t_srt_stats SrtOutput_Stats(SrtOutput&) { return {}; }

void SrtOutput_Stop(SrtOutput&) {}

std::string SrtOutput_Reopen(SrtOutput&) { return "SRT, which this build does not send"; }
