/*
 * Splits an ODBC connection string into parts and answers questions about them. Parts does the
 * scanning, with ReadValue for what follows '='; the lookups, the password list and the rewriting
 * for Qt work on its result. Nothing is kept between calls, so each one scans the string afresh.
 */
#include "data/odbc/OdbcConnectionString.h"

#include <algorithm>

namespace {

// Reads a value from position i up to the ';' that ends it; i is left on that
// ';' (or at the end).
QString ReadValue(const QString& s, qsizetype& i, bool& braced) {
  QString value;
  braced = i < s.size() && s[i] == QLatin1Char('{');
  if (braced) {
    for (++i; i < s.size(); ++i) {
      if (s[i] != QLatin1Char('}')) {
        value += s[i];
      } else if (i + 1 < s.size() && s[i + 1] == QLatin1Char('}')) {
        value += s[i++];  // "}}" stands for one brace
      } else {
        ++i;
        break;
      }
    }
  }
  // The search starts after the closing brace, so a ';' inside braces does not end the part:
  // "{a;b}}c};X=1" gives "a;b}c" and leaves i on the second ';'.
  const qsizetype end = s.indexOf(QLatin1Char(';'), i);
  // Empty braces also come here: "{}" gives an empty value that counts as unbraced.
  if (value.isEmpty()) {
    value = s.mid(i, (end < 0 ? s.size() : end) - i);
    braced = false;
  }
  i = end < 0 ? s.size() : end;
  return value;
}

}  // namespace

std::vector<OdbcConnectionString::Part> OdbcConnectionString::Parts(const QString& s) {
  std::vector<Part> parts;
  qsizetype i = 0;
  while (i < s.size()) {
    const qsizetype start = i;
    const qsizetype eq = s.indexOf(QLatin1Char('='), i);
    const qsizetype semi = s.indexOf(QLatin1Char(';'), i);
    Part part;
    // The nearest '=' belongs to a later part: in "abc;DSN=x" the first part is "abc", with an
    // empty key.
    if (eq < 0 || (semi >= 0 && semi < eq)) {
      i = semi < 0 ? s.size() : semi;
    } else {
      part.key = s.mid(start, eq - start).trimmed();
      i = eq + 1;
      part.value = ReadValue(s, i, part.braced);
    }
    part.text = s.mid(start, i - start);
    parts.push_back(part);
    // A closing ';' adds no part, but ";;" gives two with empty text, which callers must expect.
    ++i;  // past the ';'
  }
  return parts;
}

std::optional<QString> OdbcConnectionString::Value(const QString& connection, QLatin1String key) {
  // The first part with the key decides, even when its value is empty.
  for (const Part& part : Parts(connection))
    if (!part.key.isEmpty() && part.key.compare(key, Qt::CaseInsensitive) == 0)
      return part.braced ? part.value : part.value.trimmed();
  return std::nullopt;
}

bool OdbcConnectionString::IsPasswordKey(const QString& key) {
  return key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0 ||
         key.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0;
}

QStringList OdbcConnectionString::Passwords(const QString& connection) {
  QStringList passwords;
  for (const Part& part : Parts(connection))
    if (IsPasswordKey(part.key) && !part.value.isEmpty()) passwords << part.value;
  return passwords;
}

std::optional<QString> OdbcConnectionString::SqliteFile(const QString& connection) {
  const QString driver = Value(connection, QLatin1String("DRIVER")).value_or(QString());
  if (!driver.contains(QLatin1String("sqlite"), Qt::CaseInsensitive)) return std::nullopt;
  return Value(connection, QLatin1String("Database"));
}

QString OdbcConnectionString::ForQtDriver(const QString& connection) {
  // These texts are looked for anywhere in the string, values included, and before any splitting.
  for (const char* passedOn : {"DRIVER=", "SERVER=", ".dsn"})
    if (connection.contains(QLatin1String(passedOn), Qt::CaseInsensitive)) return connection;
  const std::vector<Part> parts = Parts(connection);
  const auto dsn = std::find_if(parts.begin(), parts.end(), [](const Part& part) {
    return part.key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0;
  });
  if (dsn == parts.end()) return connection;
  // The name as written after '=', braces and all, then the other parts.
  QStringList given{dsn->text.mid(dsn->text.indexOf(QLatin1Char('=')) + 1).trimmed()};
  // The source name must come first, the rest keep their order: "UID=u;DSN=db;APP=x" becomes
  // "db;UID=u;APP=x".
  for (auto part = parts.begin(); part != parts.end(); ++part)
    if (part != dsn && !part->text.trimmed().isEmpty()) given << part->text;
  return given.join(QLatin1Char(';'));
}
