#pragma once

#include <QtGlobal>

class CommandLine;

// The window's entry, the one function of libkormil_window.so the program
// calls: it opens the main window on the database the command line names
// (or on one chosen when the command first connects) and returns the
// program's exit code when the window closes. The program has checked that
// there is a display. argc and argv are main's; they must outlive the call.
extern "C" Q_DECL_EXPORT int KormilWindowMain(int& argc, char** argv, const CommandLine& commandLine);

// The type the program resolves the entry as.
using KormilWindowEntry = int (*)(int& argc, char** argv, const CommandLine& commandLine);

// The entry's name in the library.
inline constexpr const char* kKormilWindowEntryName = "KormilWindowMain";
