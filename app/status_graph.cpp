/*
 * Draws one line per key over a fixed stretch of time, with a value axis that follows the largest
 * sample shown. Plot finds or makes the key's line, writes the new samples into the one of its two
 * point lists that the series does not hold, hands that list over and lets FollowSamples rescale.
 * The chart owns the series and axes; m_plots only points at the series.
 */
#include "app/status_graph.h"

#include <QGraphicsLayout>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

#include "app/live_layout.h"
#include "app/qt_table_view.h"

namespace {

// The samples sit half a second apart, the newest half a second before "0s".
constexpr double kSecondsPerSample = 0.5;
constexpr double kAxisSeconds = kHistorySamples * kSecondsPerSample;

const QColor kChartBackground(32, 32, 32);
const QColor kPlotArea = ToQColor(kPlotBackground);
const QColor kAxisLine(110, 110, 110);
const QColor kGridLine(52, 52, 52);
const QColor kAxisLabel(190, 190, 190);

void StyleAxis(QValueAxis& axis) {
  QFont font = axis.labelsFont();
  font.setPointSizeF(font.pointSizeF() - 1);
  axis.setLabelsFont(font);
  axis.setLabelsColor(kAxisLabel);
  axis.setLinePenColor(kAxisLine);
  axis.setGridLineColor(kGridLine);
  axis.setMinorGridLineVisible(false);
}

}  // namespace

// The chart is given at construction: one set later would leave the view's
// own first chart to nobody.
StatusGraph::StatusGraph(QWidget* parent) : QChartView(new QChart, parent) {
  QChart* chart = this->chart();
  chart->legend()->hide();
  chart->setBackgroundBrush(kChartBackground);
  chart->setBackgroundRoundness(0);
  chart->setPlotAreaBackgroundBrush(kPlotArea);
  chart->setPlotAreaBackgroundVisible(true);
  chart->setMargins(QMargins(2, 4, 8, 0));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->setAnimationOptions(QChart::NoAnimation);

  m_x = new QValueAxis(chart);
  m_x->setRange(-kAxisSeconds, 0.0);
  // Seven ticks make six steps: an axis of 60 seconds would be labelled every 10. Labels are
  // rounded to whole seconds.
  m_x->setTickCount(7);
  m_x->setLabelFormat(QStringLiteral("%.0fs"));
  StyleAxis(*m_x);
  chart->addAxis(m_x, Qt::AlignBottom);

  m_y = new QValueAxis(chart);
  m_y->setLabelFormat(QStringLiteral("%g"));
  StyleAxis(*m_y);
  chart->addAxis(m_y, Qt::AlignLeft);
  const t_output_axis axis = Gui_OutputAxis(0.0);
  m_y->setRange(0.0, axis.top);
  m_y->setTickCount(axis.ticks);

  setFrameShape(QFrame::NoFrame);
  setBackgroundBrush(kChartBackground);
  setRenderHint(QPainter::Antialiasing);
  viewport()->setMouseTracking(true);
}

// The rule is called at once, so it must not be null.
void StatusGraph::SetAxisRule(t_output_axis (*rule)(double largest)) {
  m_rule = rule;
  FollowSamples();
}

void StatusGraph::ShowLegend() {
  QLegend* legend = chart()->legend();
  legend->setAlignment(Qt::AlignRight);
  legend->setLabelColor(kAxisLabel);
  QFont font = legend->font();
  font.setPointSizeF(font.pointSizeF() - 1);
  legend->setFont(font);
  legend->show();
}

// The colour and name count only when the key is new. The reference is for immediate use: a later
// new key can reorder m_plots.
StatusGraph::t_plot& StatusGraph::PlotFor(int key, t_rgb colour, const QString& name) {
  for (t_plot& p : m_plots) {
    if (p.key == key) return p;
  }
  t_plot& p = m_plots.emplace_back();
  p.key = key;
  for (QList<QPointF>& list : p.points) {
    list.resize(kHistorySamples);
    for (int i = 0; i < kHistorySamples; ++i) {
      // x is fixed here and Plot changes only y. The oldest sample lies at the axis's left end,
      // the newest at -0.5.
      list[i] = QPointF((i - kHistorySamples) * kSecondsPerSample, 0.0);
    }
  }
  p.series = new QLineSeries;
  p.series->setName(name);
  QPen pen(ToQColor(colour));
  pen.setWidth(1);
  pen.setCosmetic(true);
  p.series->setPen(pen);
  chart()->addSeries(p.series);
  p.series->attachAxis(m_x);
  p.series->attachAxis(m_y);
  // Keys 1 and 3 followed by 2 fail this test and are sorted; a key above the last one needs
  // nothing.
  if (m_plots.size() < 2 || m_plots[m_plots.size() - 2].key < key) return p;
  // The legend lists the plots as they were added: by key, also when a
  // later thread reported first.
  std::sort(m_plots.begin(), m_plots.end(),
            [](const t_plot& a, const t_plot& b) { return a.key < b.key; });
  // Removing hands a series back without deleting it and undoes its axes, so these are attached
  // again below.
  for (const t_plot& q : m_plots) chart()->removeSeries(q.series);
  for (const t_plot& q : m_plots) {
    chart()->addSeries(q.series);
    q.series->attachAxis(m_x);
    q.series->attachAxis(m_y);
  }
  // After the sort p may refer to another plot.
  return *std::find_if(m_plots.begin(), m_plots.end(),
                       [key](const t_plot& q) { return q.key == key; });
}

void StatusGraph::Plot(int key, const t_history& samples, t_rgb colour, const QString& name) {
  t_plot& p = PlotFor(key, colour, name);
  QList<QPointF>& list = p.points[static_cast<std::size_t>(p.next)];
  // The series let go of this list when it was handed the other one.
  if (!list.isDetached()) ++m_sharedCopies;
  // data() first copies the whole list if it is still shared, which the counter above records.
  QPointF* point = list.data();
  for (int i = 0; i < kHistorySamples; ++i) point[i].setY(samples[static_cast<std::size_t>(i)]);
  p.largest = *std::max_element(samples.begin(), samples.end());
  p.series->replace(list);
  p.next ^= 1;
  FollowSamples();
}

void StatusGraph::FollowSamples() {
  double largest = 0.0;
  for (const t_plot& p : m_plots) largest = std::max(largest, p.largest);
  const t_output_axis axis = m_rule(largest);
  // An unchanged scale is left alone, sparing the chart a new layout.
  if (m_y->max() == axis.top && m_y->tickCount() == axis.ticks) return;
  m_y->setRange(0.0, axis.top);
  m_y->setTickCount(axis.ticks);
}

void StatusGraph::RemovePlots() {
  // Deletes the series, so m_plots must be emptied before anything uses its pointers; pointers
  // from PlotOf are void too. The axes stay.
  chart()->removeAllSeries();
  m_plots.clear();
  FollowSamples();
}

const QLineSeries* StatusGraph::PlotOf(int key) const {
  for (const t_plot& p : m_plots) {
    if (p.key == key) return p.series;
  }
  return nullptr;
}
