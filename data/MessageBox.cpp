#include "data/MessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

QMessageBox::Icon IconFor(int flags) {
  switch (flags & 0xF0) {
    case kMbIconStop: return QMessageBox::Critical;
    case kMbIconExclamation: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

int ShowMessageBox(const QString& text, const QString& caption, int flags) {
  if (Handler()) return Handler()(text, caption, flags);
  QMessageBox box(IconFor(flags), caption, text, QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok ? 1 : 0;
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }
