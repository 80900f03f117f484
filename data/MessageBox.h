#pragma once

#include <QString>

#include <functional>

// Message box flags as the program uses them: the icon, with an OK button
// unless other buttons are asked for.
enum MessageBoxFlags : int {
  kMbYesNoCancel = 3,
  kMbYesNo = 4,
  kMbButtons = 15,  // the bits that choose the buttons
  kMbIconStop = 16,
  kMbIconQuestion = 32,
  kMbIconExclamation = 48,
  kMbIconInformation = 64,
};

// The button a box was closed with.
enum MessageBoxResult : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdYes = 6,
  kIdNo = 7,
};

// Every message box of the program goes through this one function. An
// installed handler (tests, batch runs) gets the box and its result is
// returned; otherwise the display shows it and waits for the user (the
// window program installs its real box), and without a display the box is a
// line on standard error.
int ShowMessageBox(const QString& text, const QString& caption, int flags);

using MessageBoxHandler = std::function<int(const QString& text, const QString& caption, int flags)>;
// Installs a handler; an empty handler restores the display.
void SetMessageBoxHandler(MessageBoxHandler handler);
// Installs how boxes are shown when no handler is installed.
void SetMessageBoxDisplay(MessageBoxHandler display);

// Where a layer below the hosts tells the user something (a failed
// connection, a table that would not open): the host's own Tell, handed
// down, so that a host answers every box itself, also from another thread.
using MessageTeller = std::function<void(const QString& text, const QString& caption, int icon)>;
// A teller that shows the program's box (ShowMessageBox): for the programs
// and tests that run no host.
MessageTeller ProgramBoxTeller();

// The application title, the caption of every message box.
QString ApplicationTitle();
