#pragma once
// The 40-byte status record a sender thread reports per job every half second.

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct t_stream_status {
  std::int32_t thread_index;  ///< 0-based sender thread
  std::int32_t row;           ///< 1-based table row
  std::int32_t error;         ///< 0, -1 (socket failed to open) or the failed send's error code
  std::int32_t packet_loss;   ///< 1 when a datagram was dropped for lack of buffer space;
                              ///< kStatusConnecting while an SRT caller has no link
  double position_percent;    ///< send position in percent of the file
  double rate_mbps;           ///< output rate over the period
  double thread_load;         ///< busy share of the thread over the period, percent
};

inline constexpr std::int32_t kStatusConnecting = 2;

static_assert(std::is_trivially_copyable_v<t_stream_status>);
static_assert(sizeof(t_stream_status) == 40);
static_assert(offsetof(t_stream_status, thread_index) == 0);
static_assert(offsetof(t_stream_status, row) == 4);
static_assert(offsetof(t_stream_status, error) == 8);
static_assert(offsetof(t_stream_status, packet_loss) == 12);
static_assert(offsetof(t_stream_status, position_percent) == 16);
static_assert(offsetof(t_stream_status, rate_mbps) == 24);
static_assert(offsetof(t_stream_status, thread_load) == 32);
