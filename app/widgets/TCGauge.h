#pragma once

#include <QWidget>

// A pie-style progress gauge: a black sector on a white disc, growing
// clockwise from twelve o'clock, with the percentage written in the middle.
//
// The progress always lies within [minimum, maximum]. The gauge repaints
// itself at once whenever its percentage changes, and only then.
class TCGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TCGauge(QWidget* parent = nullptr);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  int Progress() const { return progress_; }
  // (progress - minimum) * 100 / (maximum - minimum), truncated; 0 when the
  // two bounds are equal.
  int PercentDone() const;

  // A minimum above the maximum is taken as the maximum, and a maximum below
  // the minimum as the minimum; the progress is clamped to the new bounds.
  void SetMinValue(int value);
  void SetMaxValue(int value);
  void SetProgress(int value);
  void AddProgress(int delta);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Change(int min, int max, int progress);

  int min_ = 0;
  int max_ = 100;
  int progress_ = 0;
};
