/*
 * Keeps a range and a progress and paints the percentage between them as a pie. The setters all
 * end in Change, which holds the progress within the bounds, and paintEvent draws from the same
 * PercentDone that Change compares. Painting happens inside the setter call, so the setters belong
 * on the GUI thread.
 */
#include "app/widgets/TCGauge.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const QColor kForeColor = Qt::black;
const QColor kBackColor = Qt::white;

// Qt measures angles in sixteenths of a degree, counter-clockwise from three
// o'clock.
constexpr int kTwelveOClock = 90 * 16;
constexpr int kFullCircle = 360 * 16;

}  // namespace

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {}

int TCGauge::PercentDone() const {
  // Worked in 64 bits: a progress of 30,000,000 times 100 already exceeds an int.
  const qint64 range = static_cast<qint64>(max_) - min_;
  if (range == 0) return 0;
  return static_cast<int>((static_cast<qint64>(progress_) - min_) * 100 / range);
}

void TCGauge::SetMinValue(int value) { Change(std::min(value, max_), max_, progress_); }

void TCGauge::SetMaxValue(int value) { Change(min_, std::max(value, min_), progress_); }

void TCGauge::SetProgress(int value) { Change(min_, max_, value); }

void TCGauge::AddProgress(int delta) {
  const qint64 sum = static_cast<qint64>(progress_) + delta;
  // Clamped before narrowing, so a sum beyond int's range ends at a bound instead of wrapping.
  SetProgress(static_cast<int>(std::clamp<qint64>(sum, min_, max_)));
}

void TCGauge::Change(int min, int max, int progress) {
  const int before = PercentDone();
  min_ = min;
  max_ = max;
  progress_ = std::clamp(progress, min_, max_);
  // With bounds 0 and 1000, going from 10 to 19 stays at 1% and paints nothing.
  if (PercentDone() == before) return;
  repaint();
}

void TCGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const int percent = PercentDone();

  painter.setPen(QPen(kForeColor, 1));
  painter.setBrush(kBackColor);
  painter.drawEllipse(disc);

  QPainterPath sector;
  if (percent > 0) {
    sector.moveTo(disc.center());
    // arcTo takes whole degrees, hence the division by 16, and a negative sweep runs clockwise:
    // 25% gives -90.
    sector.arcTo(disc, kTwelveOClock / 16.0, -kFullCircle / 16.0 * percent / 100.0);
    sector.closeSubpath();
    painter.fillPath(sector, kForeColor);
  }

  // The text in the back colour over the sector and in the fore colour
  // elsewhere, so that it stays legible wherever the sector ends.
  const QString text = QString::number(percent) + QLatin1Char('%');
  QPainterPath outside;
  outside.addRect(rect());
  painter.setClipPath(outside.subtracted(sector));
  painter.setPen(kForeColor);
  painter.drawText(rect(), Qt::AlignCenter, text);
  painter.setClipPath(sector);
  painter.setPen(kBackColor);
  painter.drawText(rect(), Qt::AlignCenter, text);
}
