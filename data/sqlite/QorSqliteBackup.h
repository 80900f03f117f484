#pragma once

#include <QString>

struct sqlite3;

// Copies an SQLite database with SQLite's own online backup into a new file
// at path, page by page. Each step reads the database under a lock of its
// own; another program that holds it is waited for up to the busy limit,
// counted from the first step that could not go on, and then the copy
// fails with TqorLockError. Any other failure is a TqorError.
void QorSqliteBackUp(sqlite3& source, const QString& path, int busyTimeoutMs);
// The same from a database file, opened read-only for the copy alone: the
// copy of a file that another engine (an ODBC driver) has open.
void QorSqliteBackUpFile(const QString& file, const QString& path, int busyTimeoutMs);

// Why a statement or a copy gave up on another program's lock, in words for
// the user.
QString QorSqliteBusyReason(int busyTimeoutMs);
