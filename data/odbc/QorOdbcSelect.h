#pragma once

#include "data/qor/QorProgress.h"
#include "data/store/QorRowSet.h"

#include <QString>
#include <QStringList>

// Runs one query on an ODBC connection (the driver's SQLHDBC) and appends
// its columns and rows to an empty row set. Values are read by the
// column's type as the source reports it: whole numbers and date-times as
// the source's text, which the program decodes itself, so that a value it
// cannot represent (a date before year 1 or after 9999, 'infinity', a text
// in a number column) is kept as that text and fails only its record, with
// the value named; floats as doubles; texts as Unicode, or, where the
// driver hands over the stored bytes of its texts unchecked (textBytes),
// as those bytes, which are then taken only when they are UTF-8. Throws
// TqorError with the source's own diagnostics.
void QorOdbcSelect(void* connection, const QString& sql, QorRowSet& rows, bool textBytes, QorProgress& progress);

// Whether the connection's driver stores texts as bytes it never checks
// (the SQLite driver): its wide texts would turn bytes that are not UTF-8
// into other letters without a word, while its narrow ones are the bytes.
bool QorOdbcTextsAreBytes(void* connection);

// The names of the columns one query would give on an ODBC connection,
// from the driver's description of it prepared and never executed. Throws
// TqorError with the source's own diagnostics when it cannot be prepared.
QStringList QorOdbcQueryColumns(void* connection, const QString& sql);
