#pragma once
// The stream table's column widths: kept in the settings, applied to the
// table and its heading, and changed by dragging the heading's column edges.

#include <QObject>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QTableWidget;

inline constexpr std::string_view kColumnWidthsKey = "table_column_widths";
/// The widest port cell there is, which the Port column fits by default.
inline constexpr std::string_view kWidestPortText = "rtp://239.255.255.255:65535";
inline constexpr int kMinColumnWidth = 20;
inline constexpr int kMaxColumnWidth = 4000;
/// What the Status column keeps when another column is dragged wider.
inline constexpr int kMinStatusWidth = 60;

/// Widths of the five columns in logical pixels (what they are at 100 %), the
/// TS File column's as it is at the design width: it follows the window, and
/// the Status column fills what is left.
using t_column_widths = std::array<int, 5>;

/// The defaults: the Port column fits a text `port_text_px` wide with its
/// margins, and the TS File column gives up what it takes beyond the design
/// layout, so the Status column keeps its width.
t_column_widths Gui_DefaultColumnWidths(int port_text_px);

/// The widths kept in the settings (`kept`, null for none), else the
/// defaults for the table's font.
t_column_widths Gui_StartColumnWidths(const std::string* kept);

/// "25,80,500,200,288"; nullopt for anything else (five whole numbers within
/// the column limits).
std::optional<t_column_widths> Gui_ParseColumnWidths(std::string_view text);
std::string Gui_ColumnWidthsText(const t_column_widths& widths);

/// The pixel widths of the columns for a client area `width_delta` wider than
/// the design width.
t_column_widths Gui_ColumnPixels(const t_column_widths& widths, int width_delta);

/// The widths after column `column` (0-based) was dragged to `pixels` in a
/// client area `width_delta` wider than the design width.
t_column_widths Gui_DraggedColumn(t_column_widths widths, int column, int pixels, int width_delta);

/// Lets the user drag the edges between the heading's columns; the heading
/// and the table below it are resized together through `resize`, and `done`
/// is called when the drag ends.
class HeadingResizer final : public QObject {
 public:
  HeadingResizer(QTableWidget& heading, std::function<void(int column, int pixels)> resize,
                 std::function<void()> done);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// The column whose right edge lies under `x` (viewport pixels), or -1; the
  /// last column's edge is the table's and does not move.
  int EdgeAt(int x) const;

  QTableWidget& m_heading;
  // Kept, since the heading's viewport() cannot be asked while the heading
  // is being destroyed and its viewport still sends events.
  QWidget* m_viewport;
  std::function<void(int, int)> m_resize;
  std::function<void()> m_done;
  int m_column = -1;  ///< being dragged
  int m_startX = 0;
  int m_startWidth = 0;
  int m_room = 0;  ///< how much wider the column may become
};
