/*
 * Paints a two-panel bar whose bevels and contents are both placed from the same frame rectangles.
 * A paint fills the exposed area, draws the bevels, then lets the owner's handler draw panel 0 and
 * writes the text of panel 1. Setting a text only schedules a paint.
 */
#include "app/widgets/TStatusBar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <qdrawutil.h>

namespace {

// Rows above the panels and pixels between two panels.
constexpr int kTopBorder = 1;
constexpr int kPanelGap = 2;
// Room between a panel's bevel and its text.
constexpr int kTextIndent = 3;

}  // namespace

TStatusBar::TStatusBar(int ownerDrawnWidth, QWidget* parent)
    : QWidget(parent), ownerDrawnWidth_(ownerDrawnWidth) {}

QString TStatusBar::PanelText(int panel) const {
  if (panel < 0 || panel >= kPanels) return QString();
  return texts_[static_cast<size_t>(panel)];
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  if (panel < 0 || panel >= kPanels) return;
  texts_[static_cast<size_t>(panel)] = text;
  update(FrameRect(panel));
}

QRect TStatusBar::FrameRect(int panel) const {
  const int top = kTopBorder;
  const int height = this->height() - kTopBorder;
  // With an owner-drawn width of 40, panel 0 covers x 0 to 37 and panel 1 starts at 40.
  if (panel == 0) return QRect(0, top, ownerDrawnWidth_ - kPanelGap, height);
  return QRect(ownerDrawnWidth_, top, width() - ownerDrawnWidth_, height);
}

QRect TStatusBar::PanelRect(int panel) const {
  if (panel < 0 || panel >= kPanels) return QRect();
  return FrameRect(panel).adjusted(1, 1, -1, -1);
}

void TStatusBar::Refresh() { repaint(); }

void TStatusBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().window());
  for (int panel = 0; panel < kPanels; ++panel) {
    qDrawShadePanel(&painter, FrameRect(panel), palette(), true, 1);
  }
  // A paint that exposes panel 1 alone neither calls the handler nor changes the drawn tag.
  if (event->region().intersects(PanelRect(0))) DrawOwnerPanel(painter);
  DrawTextPanel(painter);
}

void TStatusBar::DrawOwnerPanel(QPainter& painter) {
  drawnTag_ = tag_;
  if (!onDrawPanel_) return;
  canvas_ = &painter;
  // The painter is local to paintEvent, so the pointer is cleared on every way out, even when the
  // handler throws.
  const auto reset = qScopeGuard([this] { canvas_ = nullptr; });
  onDrawPanel_(this, 0, PanelRect(0));
}

void TStatusBar::DrawTextPanel(QPainter& painter) const {
  const QRect rect = PanelRect(1);
  painter.save();
  // Keeps a long text from running over the bevel.
  painter.setClipRect(rect);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect.adjusted(kTextIndent, 0, -kTextIndent, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   texts_[1]);
  painter.restore();
}
