#include "app/WindowMessageBox.h"

#include "data/MessageBox.h"

#include <QMessageBox>

namespace {

QMessageBox::Icon IconFor(int flags) {
  switch (flags & 0xF0) {
    case kMbIconStop: return QMessageBox::Critical;
    case kMbIconExclamation: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

void InstallWindowMessageBoxes() {
  SetMessageBoxDisplay([](const QString& text, const QString& caption, int flags) {
    QMessageBox box(IconFor(flags), caption, text, QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? 1 : 0;
  });
}
