#pragma once
// A stream-set file applied to a running player: only the rows that changed,
// matched by alias, are removed, replaced or added; the others play on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/player.h"

/// The rows of a stream-set file as a start loads them. Nullopt, with the
/// reason in `error`, when it is no stream-set file (a regular file of at
/// most kSetFileMaxBytes whose first line is "[Version]" and third
/// "[DESTINATION IP]" or "[TABLE]"; its text is never quoted), or a row has no alias,
/// shares its alias with another, or names no file that can be read: such a
/// set is not applied at all.
inline constexpr std::uintmax_t kSetFileMaxBytes = 16u << 20;

std::optional<std::vector<t_main_gui_table_row>> SetChanges_Load(const std::string& path,
                                                                 std::string& error);

enum class SetChangeKind { kRemove, kReplace, kAdd };

struct t_set_change {
  SetChangeKind kind = SetChangeKind::kAdd;
  t_main_gui_table_row row;  ///< the set's row; for a removal the playing one
};

/// What makes the player play `rows`: first the playing rows the set no
/// longer has are removed (their ports are free then), then the rows whose
/// file, port cell or pacing differ are replaced, then the new ones added in
/// the set's order. A row that is the same is left as it is, even stopped.
std::vector<t_set_change> SetChanges_Plan(const std::vector<t_stream_snapshot>& playing,
                                          const std::vector<t_main_gui_table_row>& rows);

struct t_set_result {
  std::vector<std::string> removed, replaced, added;  ///< aliases, as done
  /// Why the set was not applied, and the alias of the row that failed;
  /// nothing changed then.
  std::optional<t_change_result> failure;
  std::string failed_alias;
};

/// Makes the changes as one, all or none.
t_set_result SetChanges_Apply(Player& player, const std::vector<t_set_change>& plan);
