#pragma once

#include "data/qor/QorRowSet.h"

#include <QString>

// Runs one query on an ODBC connection (the driver's SQLHDBC) and appends
// its columns and rows to an empty row set. Values are read by the
// column's type as the source reports it: whole numbers and date-times as
// the source's text, which the program decodes itself, so that a value it
// cannot represent (a date before year 1 or after 9999, 'infinity', a text
// in a number column) is kept as that text and fails only its record, with
// the value named; floats as doubles; texts as Unicode. Throws TqorError
// with the source's own diagnostics.
void QorOdbcSelect(void* connection, const QString& sql, QorRowSet& rows);
