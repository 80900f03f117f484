#pragma once

#include "data/MessageBox.h"

#include <QString>
#include <QStringList>

#include <vector>

// Records every message box shown while it lives, instead of waiting for a
// click; restores the previous behaviour when it goes.
class MessageBoxRecorder {
 public:
  struct Box {
    QString text;
    QString caption;
    int flags;
  };

  MessageBoxRecorder() {
    SetMessageBoxHandler([this](const QString& text, const QString& caption, int flags) {
      boxes_.push_back({text, caption, flags});
      return 1;
    });
  }
  ~MessageBoxRecorder() { SetMessageBoxHandler(UnexpectedBoxes()); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  const std::vector<Box>& Boxes() const { return boxes_; }
  QStringList Texts() const {
    QStringList texts;
    for (const Box& box : boxes_) texts << box.text;
    return texts;
  }

  // What tests run with outside a recorder: a box is printed, never waited for.
  static MessageBoxHandler UnexpectedBoxes();

 private:
  std::vector<Box> boxes_;
};
