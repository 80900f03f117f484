/*
 * Sends a box to the handler if one is set, else to the display, else to standard error; both are
 * function-local statics, built on first use.
 */
#include "data/MessageBox.h"

#include <cstdio>

namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

MessageBoxHandler& Display() {
  static MessageBoxHandler display;
  return display;
}

// Without a window to show it in, a box is a line on standard error.
int WriteBoxLine(const QString& text, const QString& caption, int /*flags*/) {
  std::fputs((caption + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8().constData(), stderr);
  std::fflush(stderr);
  // This equals kIdOk whatever buttons the flags ask for, so a yes/no question gets neither kIdYes
  // nor kIdNo.
  return 1;
}

}  // namespace

MessageTeller ProgramBoxTeller() {
  // The handler is looked up at each call, so one installed later still applies.
  return [](const QString& text, const QString& caption, int icon) { ShowMessageBox(text, caption, icon); };
}

int ShowMessageBox(const QString& text, const QString& caption, int flags) {
  if (Handler()) return Handler()(text, caption, flags);
  if (Display()) return Display()(text, caption, flags);
  return WriteBoxLine(text, caption, flags);
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

void SetMessageBoxDisplay(MessageBoxHandler display) { Display() = std::move(display); }

QString ApplicationTitle() { return QStringLiteral("Перенос данных ОФ"); }
