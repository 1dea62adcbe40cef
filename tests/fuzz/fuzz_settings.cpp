// The settings reader on any text: the history keeps its size and every
// address its field, and what is read, written and read again is the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/text_limits.h"
#include "table/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  NullTableView view;
  MemoryIpCombo combo;
  NullTableDialogs dialogs;
  TableModel model(view, dialogs, combo);
  Ini_LoadText(model, text, "/opt/tavrel");
  if (combo.ItemCount() < 1 || combo.ItemCount() > kIpHistoryEntries) std::abort();
  for (const std::string& ip : model.state.ip_history) {
    if (ip.size() > kIpMaxChars) std::abort();
  }
  const t_table_state first = model.state;
  MemoryIpCombo combo_again;
  TableModel again(view, dialogs, combo_again);
  Ini_LoadText(again, Ini_Format(first), "/opt/tavrel");
  for (std::size_t i = 0; i < first.ip_history.size(); ++i) {
    if (again.state.ip_history[i] != first.ip_history[i])
      std::fprintf(stderr, "history %zu: [%s] read back as [%s]\n", i,
                   first.ip_history[i].c_str(), again.state.ip_history[i].c_str());
  }
  if (again.state.ip_history != first.ip_history ||
      again.state.last_set_dir != first.last_set_dir ||
      again.state.last_import_dir != first.last_import_dir ||
      again.state.last_ts_dir != first.last_ts_dir) {
    std::abort();
  }
  return 0;
}
