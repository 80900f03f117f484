#pragma once

#include <QString>

// A point inside a save where the program can be held on purpose, so that a
// test can end the program, or its connection to the server, while a
// transaction is half written.
//
// The environment variable KORMIL_PAUSE_INSIDE_SAVE = "TABLE:FILE" holds the
// save into TABLE (in any letter case); "FILE" alone holds the first save.
// The program is held once: the hook writes the table's name into FILE (it
// appears complete, under its final name) and waits until FILE is removed,
// at most two minutes; then the save goes on. The variable is read once, at
// the first save; without it the hook does nothing.
namespace QorSaveHook {

// Called by the engines inside the transaction of a save, after the first
// batch of rows has been written.
void InsideSave(const QString& table);

}  // namespace QorSaveHook
