/*
 * Works out a child's new rectangle one axis at a time, with the same helper for both, which
 * returns the new start and edits the length in place.
 */
#include "app/widgets/Anchors.h"

namespace {

// One axis: returns the new start and changes length when needed.
int AnchoredSpan(int start, int& length, bool nearEdge, bool farEdge, int growth) {
  // From start 10, length 50 and growth 20, both edges give 10 and 70, the far edge alone 30 and
  // 50.
  if (nearEdge && farEdge) {
    length += growth;
    return start;
  }
  if (farEdge) return start + growth;
  return start;
}

}  // namespace

QRect AnchoredRect(const QRect& design, Qt::Edges anchors, const QSize& growth) {
  int width = design.width();
  int height = design.height();
  const int x = AnchoredSpan(design.x(), width, anchors.testFlag(Qt::LeftEdge),
                             anchors.testFlag(Qt::RightEdge), growth.width());
  const int y = AnchoredSpan(design.y(), height, anchors.testFlag(Qt::TopEdge),
                             anchors.testFlag(Qt::BottomEdge), growth.height());
  return QRect(x, y, width, height);
}
