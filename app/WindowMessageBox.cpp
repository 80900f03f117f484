/*
 * Registers a display function that turns message box flags into a modal QMessageBox and its
 * answer back into a kId code.
 */
#include "app/WindowMessageBox.h"

#include "data/MessageBox.h"

#include <QMessageBox>

namespace {

QMessageBox::Icon IconFor(int flags) {
  // The mask keeps bits 4 to 7, so button flags outside them cannot disturb the choice of icon.
  switch (flags & 0xF0) {
    case kMbIconStop: return QMessageBox::Critical;
    case kMbIconQuestion: return QMessageBox::Question;
    case kMbIconExclamation: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

void InstallWindowMessageBoxes() {
  SetMessageBoxDisplay([](const QString& text, const QString& caption, int flags) {
    if ((flags & kMbButtons) == kMbYesNoCancel) {
      QMessageBox box(IconFor(flags), caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      // Enter pressed without reading therefore cancels; Escape or closing the box also ends in
      // the default branch below.
      box.setDefaultButton(QMessageBox::Cancel);
      switch (box.exec()) {
        case QMessageBox::Yes: return static_cast<int>(kIdYes);
        case QMessageBox::No: return static_cast<int>(kIdNo);
        default: return static_cast<int>(kIdCancel);
      }
    }
    QMessageBox box(IconFor(flags), caption, text, QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? static_cast<int>(kIdOk) : 0;
  });
}
