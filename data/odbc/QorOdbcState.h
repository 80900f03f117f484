#pragma once

#include "data/qor/TqorErrorKind.h"

#include <QString>

// The kind of an ODBC failure by its SQLSTATE, as SQLGetDiagRec gives it.
// ODBC's states do not tell a broken unique key from another broken
// constraint (both are 23000): that is a constraint, the words decide.
TqorErrorKind QorOdbcKind(const QString& sqlstate);
