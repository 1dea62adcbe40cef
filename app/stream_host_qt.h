#pragma once
// The engine's host in the window. Worker threads call it; every call is
// posted to the window's thread with copied arguments and never waits, since
// Stream_Stop holds that thread until the workers have let go.

#include <atomic>
#include <cstdint>

#include "engine/stream_host.h"

class MainPanel;

class StreamHostQt final : public StreamHost {
 public:
  explicit StreamHostQt(MainPanel& panel) : m_panel(panel) {}

  void SetState(GuiState state) override;
  void SetStatusCell(int row, const std::string& text) override;
  void SetStatusCellColor(int row, t_rgb color) override;
  void SetActiveCell(TableCell cell) override;
  void ShowMessage(const std::string& text, bool mark_destination) override;
  void ShowTableError(const std::string& title, const std::string& message, TableCell first,
                      TableCell second) override;
  void PutIpOnTop(const std::string& ip) override;
  void SetTooltips(const std::vector<std::string>& texts) override;
  void SetSeamlessReasons(const std::vector<std::int32_t>& reasons) override;
  void SetStreamState(int row, StreamRunState state) override;
  void SetRows(const std::vector<t_main_gui_table_row>& rows) override;
  void CreateStatusStore(int rows) override;
  void ReleaseStatusStore() override;

  /// Drops whatever the workers posted so far: after a stop, a start's late
  /// "streaming" or its status texts must not reach the idle window.
  void DropPosted() { ++m_generation; }

 private:
  template <class F>
  void Post(F&& action);

  MainPanel& m_panel;
  std::atomic<std::uint64_t> m_generation{0};
};
