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

  // answer: what a question (a box with Yes, No and Cancel) is answered
  // with; other boxes are closed with OK.
  explicit MessageBoxRecorder(int answer = kIdCancel) {
    SetMessageBoxHandler([this, answer](const QString& text, const QString& caption, int flags) {
      boxes_.push_back({text, caption, flags});
      return (flags & kMbButtons) == kMbYesNoCancel ? answer : static_cast<int>(kIdOk);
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
  // The boxes that were questions, and those that were not.
  QStringList Questions() const { return TextsIf(true); }
  QStringList Messages() const { return TextsIf(false); }

  // What tests run with outside a recorder: a box is printed, never waited for.
  static MessageBoxHandler UnexpectedBoxes();

 private:
  QStringList TextsIf(bool questions) const {
    QStringList texts;
    for (const Box& box : boxes_)
      if (((box.flags & kMbButtons) == kMbYesNoCancel) == questions) texts << box.text;
    return texts;
  }

  std::vector<Box> boxes_;
};
