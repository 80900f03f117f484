#pragma once

#include <QString>

class TqorError;

// A failure's reason as the user is told it. The commonest failures of the
// engines (native SQLite, PostgreSQL, ODBC sources such as the SQLite
// driver) are told in Russian with what to do about them, followed in
// parentheses by the reason as the dataset layer had it, the engine's own
// words, for the administrator:
//   - a key the table holds already (named where the engine or the store
//     can tell it), or that the save itself holds twice;
//   - a table or a column the database does not have;
//   - a password the server refused, or that it asked for and was not given;
//   - a server that refuses connections or whose name cannot be found;
//   - a database, user or ODBC data source the server does not know.
// Any other reason is given as it is. Nothing here advises to repeat the
// migration: a key clash cannot go away by itself, and where a repeat can
// work is for the caller to say. The reason's own words come from the
// engines, which never carry a password; nothing is added to them but names
// they contain.
//
// A failure whose engine told its kind by code (TqorError::Kind) is told by
// that kind and the names the engine gave with it, so that a server whose
// messages are in another language is told the same; a reason that is text
// alone, or a kind whose facts do not suffice, is read from its words. A
// connection that failed to open has its kind from the client library's
// state: a password the server asked for and was not given is told by that
// alone; which name the server or libpq refused (the user, the database,
// the server's name or port) only their words tell, read among the reasons
// of that kind.
QString RussianReason(const TqorError& error);
QString RussianReason(const QString& reason);
