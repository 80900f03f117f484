#pragma once

#include <QPixmap>
#include <QVector>

class QPainter;

// A list of pictures of one size, drawn by their index.
class TImageList {
 public:
  TImageList(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }

  // Appends a picture; one of another size is scaled to the list's size.
  void Add(const QPixmap& image);
  // The picture at index; a null pixmap for an index outside the list.
  QPixmap Image(int index) const;
  // Draws the picture at index with its top-left corner at x, y; an index
  // outside the list draws nothing.
  void Draw(QPainter& canvas, int x, int y, int index) const;

 private:
  int width_;
  int height_;
  QVector<QPixmap> images_;
};
