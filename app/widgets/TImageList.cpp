/*
 * Keeps pixmaps of one fixed size in the order they were added, so the first has index 0.
 */
#include "app/widgets/TImageList.h"

#include <QPainter>

TImageList::TImageList(int width, int height) : width_(width), height_(height) {}

void TImageList::Add(const QPixmap& image) {
  if (image.size() == QSize(width_, height_)) {
    images_.append(image);
  } else {
    // The proportions are given up to fill the size exactly: 32 x 16 in a 16 x 16 list is squeezed
    // to half its width.
    images_.append(image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
}

QPixmap TImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return QPixmap();
  return images_.at(index);
}

void TImageList::Draw(QPainter& canvas, int x, int y, int index) const {
  if (index < 0 || index >= Count()) return;
  canvas.drawPixmap(x, y, images_.at(index));
}
