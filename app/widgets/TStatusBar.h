#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QPainter;

// A status bar of two panels: panel 0 is drawn by its owner through the
// draw handler, panel 1 shows a text and takes the rest of the width. Tag is
// free for the owner; the owner's handler uses it to pick the picture.
//
// Nothing here repaints panel 0 by itself: a new Tag shows only when the bar
// is painted again, at once with Refresh or with the next paint the window
// system asks for.
class TStatusBar : public QWidget {
  Q_OBJECT

 public:
  // Gets the bar, the panel number and the panel's inner rectangle; draws on
  // the bar's Canvas.
  using DrawPanelHandler = std::function<void(TStatusBar* bar, int panel, const QRect& rect)>;

  // ownerDrawnWidth: the width of panel 0.
  TStatusBar(int ownerDrawnWidth, QWidget* parent);

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // Texts of panels 0 and 1; other panel numbers give an empty text and are
  // ignored when set. Setting a text repaints that panel's area only.
  QString PanelText(int panel) const;
  void SetPanelText(int panel, const QString& text);

  void SetOnDrawPanel(DrawPanelHandler handler) { onDrawPanel_ = std::move(handler); }
  // The painter of the paint in progress; null outside a paint.
  QPainter* Canvas() const { return canvas_; }
  // The area a panel's contents go in, inside its bevel.
  QRect PanelRect(int panel) const;

  // Repaints the whole bar now, without waiting for the event loop.
  void Refresh();
  // The Tag with which panel 0 was last drawn; -1 before the first paint.
  int DrawnTag() const { return drawnTag_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kPanels = 2;

  QRect FrameRect(int panel) const;
  void DrawOwnerPanel(QPainter& painter);
  void DrawTextPanel(QPainter& painter) const;

  int ownerDrawnWidth_;
  int tag_ = 0;
  int drawnTag_ = -1;
  std::array<QString, kPanels> texts_;
  DrawPanelHandler onDrawPanel_;
  QPainter* canvas_ = nullptr;
};
