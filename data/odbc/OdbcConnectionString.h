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
};
