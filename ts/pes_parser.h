#pragma once
// Finds PES headers in one PID's payload, chooses the one PES stream whose
// PTS/DTS can be restamped, and records where its time stamps lie.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ts/restamp.h"

/// A PID's PTS/DTS entries stay below one per this many of its payload bytes
/// (plus a few): real streams, even low-rate audio with one frame per PES
/// packet, need about one per 20; headers packed tighter are no stream, and
/// their tables would outgrow the file many times over. Such a PID is given
/// up (state 2) and its table keeps only its PCRs.
inline constexpr std::int64_t kPesPayloadBytesPerStamp = 8;
inline constexpr std::int64_t kPesStampFloor = 100;

/// Payload bytes of a PID examined one by one before its stream is chosen.
inline constexpr std::int32_t kPesCollectBudget = 262'156;
/// Headers a PID may hold storage for while collecting; real streams stay far
/// below, and payload full of start codes must not grow the lists without bound.
inline constexpr std::size_t kPesMaxEntriesPerPid = 4096;

/// One PES header found in a PID's payload.
struct t_pes_parser_packet {
  std::int64_t start = 0;        ///< first start-code byte, in payload bytes of this PID
  std::int64_t file_offset = 0;  ///< file offset of the first start-code byte
  std::uint8_t stream_id = 0;
  std::int32_t length = 0;  ///< PES_packet_length; 0 = unbounded
  std::int32_t has_pts = 0;
  std::int32_t has_dts = 0;
  std::int32_t has_crc = 0;
  std::uint64_t pts = 0;  ///< 90 kHz ticks
  std::uint64_t dts = 0;
  std::int32_t complete = 0;  ///< time stamps read or found absent
  /// File offsets of the PTS bytes (0..4) and DTS bytes (5..9) as they were met;
  /// they differ from file_offset + 9.. when the header straddles a packet.
  std::int64_t stamp_offsets[10] = {};
};

/// The decode times (DTS, else PTS) of a PID's restamped headers, in file
/// order: where its clock starts and ends, and its most common step.
struct t_pes_clock {
  std::int64_t first = -1;  ///< first decode time, 90 kHz; -1 while none
  std::int64_t last = 0;
  std::int64_t span = 0;         ///< from the first to the last, unwrapped
  std::int64_t last_header = -1; ///< file offset of the last header's first start-code byte
  /// Steps forward and how often each came; a few kinds are enough to find
  /// the usual one.
  std::int64_t steps[4] = {};
  std::int64_t step_counts[4] = {};

  void Note(const t_pes_parser_packet& header);
  /// The step met most often; 0 when none went forward.
  std::int64_t TypicalStep() const;
};

/// The PES parser state of one PID.
struct t_pes_parser {
  std::int32_t skip = -1;  ///< bytes to pass over before the next examined byte
  std::int32_t budget = kPesCollectBudget;
  std::int64_t position = 0;  ///< payload bytes of this PID passed so far
  std::int64_t stamp_entries = 0;  ///< PTS/DTS entries this PID has put in its table
  std::uint8_t window[3] = {2, 2, 2};
  std::vector<t_pes_parser_packet> packets;  ///< headers in the order found
  t_pes_clock clock;  ///< of the chosen stream's headers

  std::int32_t packet_count() const { return static_cast<std::int32_t>(packets.size()); }
};

void Stream_ResetPesParser(t_pes_parser& parser);

/// Empties the PID's list and gives its storage back.
void Stream_ReleasePesList(t_pes_parser& parser);

/// True when the PID takes payload bytes: collecting in state 1, tracking in state 5.
inline bool Stream_PesParserAccepts(const t_stream_timing& job, const t_pes_parser& parser,
                                    PidState state) {
  if (job.not_seamless_reason != kSeamless) return false;
  return (state == PidState::kPresent && parser.budget != 0) ||
         (state == PidState::kRestamped && parser.budget == 0);
}

/// Feeds one packet's payload: `payload` holds the `n` bytes that start at
/// byte `q` of the packet at file offset `packet_offset`. A PID whose list
/// would need storage for more than `max_entries` headers is given up (state
/// 2) and its list released. Returns 0 when a table or list cannot grow.
int Stream_FeedPesParser(t_stream_timing& job, int pid, t_pes_parser& parser,
                         std::int64_t packet_offset, int q, const std::uint8_t* payload, int n,
                         std::size_t max_entries = kPesMaxEntriesPerPid);

/// The selection step: chooses the PID's stream and fills its table.
/// Returns 0 when a table cannot grow.
int Stream_ProcessPesPacketList(t_stream_timing& job, int pid, t_pes_parser& parser);

void Stream_DeletePesParserPacket(t_pes_parser& parser, int index);
void Stream_FreePesParserPackets(std::span<t_pes_parser> parsers);

/// Adds the entry's PTS (kinds 1..5) and then DTS entries to the PID's table.
int Stream_AddPesRestamp(t_stream_timing& job, int pid, const t_pes_parser_packet& entry,
                         int sorted);

/// Sets `stamp_offsets` to the places of an unbroken header at `file_offset`.
void Stream_SetContiguousStampOffsets(t_pes_parser_packet& entry);
