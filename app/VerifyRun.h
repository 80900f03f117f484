#pragma once

#include "app/CommandLine.h"

// --verify: the reconciliation alone, of every table, on a database
// migrated earlier. Connects, prints the table of checks to standard
// output and gives 0 when every check holds, 1 otherwise; when it cannot
// connect or the reconciliation cannot run, says why on standard error and
// gives 1. Needs a QCoreApplication only.
int RunVerify(const CommandLine& commandLine);
