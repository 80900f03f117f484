#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The "key=value" parts of an ODBC connection string, read the way drivers
// read them: parts end at ';', a value may be enclosed in braces, and "}}"
// inside braces stands for one brace.
class OdbcConnectionString {
 public:
  struct Part {
    QString key;    // trimmed; empty for a part without '='
    QString value;  // without its braces, as written otherwise
    bool braced = false;
    QString text;   // the whole part as written, without its ';'
  };

  static std::vector<Part> Parts(const QString& connection);
  // The value of the first part whose key is this one in any letter case,
  // trimmed unless it was in braces; none when no part names it.
  static std::optional<QString> Value(const QString& connection, QLatin1String key);
  // Whether a key names a password ("PWD", "PASSWORD", any letter case).
  static bool IsPasswordKey(const QString& key);
  // The passwords the string holds, so that no text shown repeats them.
  static QStringList Passwords(const QString& connection);
  // The database file a connection string names for the SQLite ODBC driver
  // (a DRIVER whose name says SQLite, and its Database), as written; none
  // for another driver or a data source name.
  static std::optional<QString> SqliteFile(const QString& connection);
  // The database name to give Qt's ODBC driver for a data source name or a
  // connection string. The driver passes on as a connection string only a
  // text that holds "DRIVER=" or "SERVER=" (or names a ".dsn" file), and
  // puts "DSN=" before anything else: a string that names its source by
  // "DSN=name;…" is given as "name;…", which the driver makes that string
  // again; everything else is given as it is.
  static QString ForQtDriver(const QString& connection);
};
