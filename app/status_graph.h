#pragma once
// GRAPH_THREADS and GRAPH_OUTPUT: the last 60 s of samples as thin solid
// lines over an axis from "-60s" to "0s". Each plot keeps its points in two
// lists it fills in turn, so an update hands the series a full list without
// copying or allocating.

#include <QChartView>
#include <QList>
#include <QPointF>

#include <array>
#include <vector>

#include "app/live_layout.h"
#include "app/status_store.h"
#include "table/table_view.h"

class QLineSeries;
class QValueAxis;

class StatusGraph final : public QChartView {
  Q_OBJECT
 public:
  explicit StatusGraph(QWidget* parent = nullptr);

  /// How the y axis follows the largest sample shown; Gui_OutputAxis unless set.
  void SetAxisRule(t_output_axis (*rule)(double largest));
  /// A legend of the plots' names beside the plot area.
  void ShowLegend();

  /// Shows `samples` as plot `key`, made on first use, in `colour`, under
  /// `name` in the legend.
  void Plot(int key, const t_history& samples, t_rgb colour, const QString& name = {});
  void RemovePlots();

  int PlotCount() const { return static_cast<int>(m_plots.size()); }
  /// The plot of `key`, or null.
  const QLineSeries* PlotOf(int key) const;
  const QValueAxis& YAxis() const { return *m_y; }
  /// Updates that found their point list still shared (and so copied it).
  int SharedListCopies() const { return m_sharedCopies; }

 private:
  struct t_plot {
    int key = 0;
    QLineSeries* series = nullptr;  ///< owned by the chart
    std::array<QList<QPointF>, 2> points;
    int next = 0;  ///< the list the next update fills
    double largest = 0.0;
  };
  t_plot& PlotFor(int key, t_rgb colour, const QString& name);
  void FollowSamples();

  QValueAxis* m_x = nullptr;
  QValueAxis* m_y = nullptr;
  t_output_axis (*m_rule)(double largest) = &Gui_OutputAxis;
  std::vector<t_plot> m_plots;
  int m_sharedCopies = 0;
};
