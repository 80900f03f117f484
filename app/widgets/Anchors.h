#pragma once

#include <QRect>
#include <QSize>
#include <Qt>

// Where a child laid out at design on its parent goes once the parent has
// grown by growth: an edge anchored to the parent's edge on the same side
// keeps its distance to it. Anchored left and right, the child widens with
// the parent; anchored right only, it moves; anchored left only (or neither),
// it stays. The same holds for top and bottom.
QRect AnchoredRect(const QRect& design, Qt::Edges anchors, const QSize& growth);
