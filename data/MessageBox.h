#pragma once

#include <QString>

#include <functional>

// Message box flags as the program uses them: the icon, always with an OK button.
enum MessageBoxFlags : int {
  kMbIconStop = 16,
  kMbIconExclamation = 48,
  kMbIconInformation = 64,
};

// Every message box of the program goes through this one function. It waits
// for the user unless a handler has been installed (tests, batch runs), in
// which case the handler gets the box instead and its result is returned.
int ShowMessageBox(const QString& text, const QString& caption, int flags);

using MessageBoxHandler = std::function<int(const QString& text, const QString& caption, int flags)>;
// Installs a handler; an empty handler restores the real message box.
void SetMessageBoxHandler(MessageBoxHandler handler);

// The application title, the caption of every message box.
QString ApplicationTitle();
