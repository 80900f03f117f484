#pragma once

#include <QStringList>

class TqorEngine;

// Before anything is written, whether the chosen runs can read what their
// steps read and write what their writers set. The source query of every
// chosen step is prepared, never run; when the engine refuses it, the
// tables and columns the query names are looked up to tell which is
// missing, and only when all are there is the engine's own reason given.
// Every target must have each column its writers set (StepSchemas), letter
// case ignored, none of them of a type that would not keep a date-time to
// the millisecond (TqorEngine::CoarseDateTimeColumns). Gives one line per
// problem, in words for the user, each once; empty when everything is in
// place.
QStringList SchemaProblems(TqorEngine& engine, bool reference, bool cardFile);
