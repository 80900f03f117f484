/*
 * Turns a request for a message box (text, caption and flags) into a modal QMessageBox, with
 * buttons and icon picked from the flags, and turns the pressed button back into the caller's
 * answer code.
 */
#include "app/WindowMessageBox.h"

#include "app/UiThread.h"
#include "data/MessageBox.h"

#include <QMessageBox>

namespace {

QMessageBox::Icon IconFor(int flags) {
  // The icon is one value held in bits 4 to 7, so the whole group is compared instead of testing
  // single bits.
  switch (flags & 0xF0) {
    case kMbIconStop: return QMessageBox::Critical;
    case kMbIconQuestion: return QMessageBox::Question;
    case kMbIconExclamation: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int AnswerOf(int button) {
  switch (button) {
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    default: return kIdCancel;
  }
}

int ShowBox(const QString& text, const QString& caption, int flags) {
  switch (flags & kMbButtons) {
    case kMbYesNoCancel: {
      QMessageBox box(IconFor(flags), caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Cancel);
      return AnswerOf(box.exec());
    }
    case kMbYesNo: {
      QMessageBox box(IconFor(flags), caption, text, QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::No);
      // This box has no Cancel, so Escape or closing it answers No.
      box.setEscapeButton(QMessageBox::No);
      return AnswerOf(box.exec());
    }
    default: {
      QMessageBox box(IconFor(flags), caption, text, QMessageBox::Ok);
      // Escape gives kIdOk too, as Qt takes a lone button for the escape button.
      return box.exec() == QMessageBox::Ok ? static_cast<int>(kIdOk) : 0;
    }
  }
}

}  // namespace

// A box asked for on the engine thread (the dataset layer's own) is shown
// on the window's thread, and the engine waits for its answer.
void InstallWindowMessageBoxes() {
  SetMessageBoxDisplay([](const QString& text, const QString& caption, int flags) {
    return UiThread::Run([&] { return ShowBox(text, caption, flags); });
  });
}
