#pragma once

// What kind of failure an engine reported, read from its own codes (SQLite's
// extended result code, PostgreSQL's or ODBC's SQLSTATE), never from its
// words, which a server may give in any language.
enum class TqorErrorKind {
  Other,           // none of those below, or not told by a code
  KeyClash,        // a unique key the table holds already, or the save twice
  MissingTable,    // a table or view the database does not have
  MissingColumn,   // a column the table or the query does not have
  Permission,      // the database refused the user a right, or the file is read-only
  Authentication,  // the server refused the user or the password
  Unreachable,     // the server or the file could not be reached or opened
  Busy,            // another session's or program's lock, waited for too long
  DiskFull,        // no room on the disk or in the database
  OutOfMemory,     // the engine ran out of memory
  ConnectionLost,  // the server's end of the connection went away
  Timeout,         // a limit of the server ended the statement or the session
  Constraint,      // a check, foreign key or not-null constraint refused a row
  Trigger,         // a trigger refused the row or raised an error
  Stopped,         // the program's user stopped the command: the load, sort or save was broken off
};
