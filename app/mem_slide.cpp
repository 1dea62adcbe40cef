/*
 * Draws a bar whose filled part is the value's share of the maximum, with both numbers written
 * over it. SetRange stores the pair, renews the tooltip and asks for a repaint; paintEvent then
 * works from the stored pair alone.
 */
#include "app/mem_slide.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "engine/start_checks.h"

namespace {
const QColor kTrack(48, 48, 48);
const QColor kFill(0, 130, 0);
// The start refuses when less than the reserve would be left above the value.
const QColor kFillTooMuch(160, 0, 0);
}  // namespace

MemSlide::MemSlide(QWidget* parent) : QWidget(parent) {}

void MemSlide::SetRange(int maximum, int value) {
  if (maximum == m_maximum && value == m_value) return;
  // At least 1, because paintEvent divides by it. The value may exceed the maximum; the share is
  // capped when drawn.
  m_maximum = std::max(1, maximum);
  m_value = std::max(0, value);
  setToolTip(Text());
  update();
}

QString MemSlide::Text() const {
  // Grouped as "21,289" whatever the desktop's language, like the other numbers.
  const QLocale grouped(QLocale::English);
  return tr("files %1 MB, %2 MB free").arg(grouped.toString(m_value), grouped.toString(m_maximum));
}

void MemSlide::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so that the one-pixel outline falls inside the widget.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(track, 4, 4);
  p.fillPath(outline, kTrack);

  const double share = std::min(1.0, static_cast<double>(m_value) / m_maximum);
  if (share > 0.0) {
    p.save();
    // Keeps the square fill within the rounded corners; the restore below lifts the clip before
    // the outline is drawn.
    p.setClipPath(outline);
    QRectF fill = track;
    fill.setWidth(track.width() * share);
    // The colour follows the MB left over, not the share filled, so a large maximum can be nearly
    // full and still green.
    p.fillRect(fill, m_maximum - m_value < kReserveMb ? kFillTooMuch : kFill);
    p.restore();
  }
  p.setPen(QColor(120, 120, 120));
  p.drawPath(outline);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, Text());
}
