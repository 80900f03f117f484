#pragma once

#include <QString>

// A point inside a save, or inside the backup copy of a database, where the
// program can be held on purpose, so that a test can end the program, or
// its connection to the server, while a transaction or the copy is half
// written.
//
// The environment variable KORMIL_PAUSE_INSIDE_SAVE = "TABLE:FILE" holds the
// save into TABLE (in any letter case); "FILE" alone holds the first save.
// The program is held once: the hook writes the table's name into FILE (it
// appears complete, under its final name) and waits until FILE is removed,
// at most two minutes; then the save goes on. The variable is read once, at
// the first save; without it the hook does nothing.
//
// KORMIL_PAUSE_INSIDE_BACKUP = "PAGES:FILE" holds the backup copy once it
// has copied at least PAGES pages (a whole number; checked after each step
// of the copy), "whole:FILE" once the copy is complete and closed but not
// yet under its final name. The hook writes the path of the copy's file
// into FILE and waits as above; it holds once per process.
namespace QorSaveHook {

// Called by the engines inside the transaction of a save, after the first
// batch of rows has been written.
void InsideSave(const QString& table);

// Called by the engines' backup copy into path after each step, with the
// pages copied so far.
void InsideBackup(const QString& path, int pagesCopied);
// Called by the copy once the file at path is whole and closed, before it
// takes its final name.
void BackupWritten(const QString& path);

// Reads both variables again, so that a process that runs several commands
// in turn (a test's) can hold each of them once; not while a save or a copy
// may be running.
void ReadAgain();

}  // namespace QorSaveHook
