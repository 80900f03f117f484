/*
 * Runs queries through the ODBC API on a statement handle of their own and moves the result cell
 * by cell into a row set. QorOdbcSelect executes the text, then a Reader describes the columns and
 * fetches the rows. The SQL type of a column picks its Reading, which decides both the field type
 * and how the cells are fetched and decoded. QorOdbcQueryColumns uses the same describing helpers
 * but stops after preparing. Failures on a statement are thrown as TqorError, with the driver's
 * records read while the handle still exists.
 */
#include "data/odbc/QorOdbcSelect.h"

#include "data/store/VectorState.h"
#include "data/store/QorDateTime.h"
#include "data/odbc/QorOdbcState.h"
#include "data/qor/TqorError.h"

#include <QScopeGuard>

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <vector>

// The casts between SQLWCHAR and char16_t below, and the halving of byte counts in GetText, rest
// on this. A driver manager with four-byte characters stops the build here instead of giving
// garbled texts.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the ODBC driver manager's wide characters are UTF-16");

namespace {

enum class Reading : uint8_t { Text, Integer, Float, Date, Time, Timestamp, Binary };

// Both the ODBC 3 date and time codes and the older ODBC 2 ones are listed, as drivers may report
// either. Exact decimals are read as doubles, and a type not listed, such as a GUID, is read as
// text.
Reading ReadingOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return Reading::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return Reading::Float;
    case SQL_TYPE_DATE:
    case SQL_DATE: return Reading::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME: return Reading::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return Reading::Timestamp;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return Reading::Binary;
    default: return Reading::Text;
  }
}

// Times of day share the DateTime field type with dates. Binary columns are declared as Text,
// though ReadValue appends their cells as blobs.
TqorFieldType FieldTypeOf(Reading reading) {
  switch (reading) {
    case Reading::Integer: return TqorFieldType::Integer;
    case Reading::Float: return TqorFieldType::Float;
    case Reading::Date:
    case Reading::Time:
    case Reading::Timestamp: return TqorFieldType::DateTime;
    case Reading::Text:
    case Reading::Binary: break;
  }
  return TqorFieldType::Text;
}

// The driver's records of the failure: their words, and the first one's
// SQLSTATE, which tells the kind.
TqorErrorFacts Diagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  TqorErrorFacts facts;
  QStringList messages;
  // Diagnostic records are numbered from 1, and the first call that gives none ends the loop. A
  // message longer than the buffer still counts as a success and is kept cut short.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(kind, handle, record, state, &native, text, 1024, &length))) break;
    if (record == 1) {
      facts.engineCode = QString::fromUtf16(reinterpret_cast<const char16_t*>(state));
      facts.kind = QorOdbcKind(facts.engineCode);
    }
    messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text)).trimmed();
  }
  facts.engineText =
      messages.isEmpty() ? QStringLiteral("источник данных ODBC не сообщил причину") : messages.join(QStringLiteral("; "));
  return facts;
}

[[noreturn]] void Fail(const QString& what, SQLHSTMT statement) {
  TqorErrorFacts facts = Diagnostics(SQL_HANDLE_STMT, statement);
  // Built before the throw, because the facts are moved into the error there.
  const QString message = what + QStringLiteral(": ") + facts.engineText;
  throw TqorError(message, std::move(facts));
}

[[noreturn]] void FailQuery(SQLHSTMT statement) { Fail(QStringLiteral("Ошибка в запросе"), statement); }

struct ResultColumn {
  QString name;
  SQLSMALLINT type;
};

// A column of a prepared or executed statement's result, numbered from 1.
ResultColumn DescribeColumn(SQLHSTMT statement, SQLUSMALLINT column) {
  SQLWCHAR name[512] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  if (!SQL_SUCCEEDED(SQLDescribeColW(statement, column, name, 512, &nameLength, &type, &size, &digits, &nullable)))
    FailQuery(statement);
  return {QString::fromUtf16(reinterpret_cast<const char16_t*>(name), nameLength), type};
}

// A statement without a result set has 0 columns, which is not a failure.
SQLSMALLINT ResultColumnCount(SQLHSTMT statement) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &count))) FailQuery(statement);
  return count;
}

// Reads the result of one executed statement. Describe must run before ReadRows, which walks the
// columns it recorded. The statement and the row set belong to the caller and must outlive the
// reader.
class Reader {
 public:
  Reader(SQLHSTMT statement, QorRowSet& rows, bool textBytes)
      : statement_(statement), rows_(rows), textBytes_(textBytes) {}

  void Describe() {
    const SQLSMALLINT count = ResultColumnCount(statement_);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      const ResultColumn column = DescribeColumn(statement_, i);
      const Reading reading = ReadingOf(column.type);
      // The pointer to the cells is kept while later columns are still being added, so the row set
      // must not move its columns as it grows.
      columns_.push_back({&rows_.Column(rows_.AddColumn(column.name, FieldTypeOf(reading))), reading});
    }
  }

  void ReadRows(QorProgress& progress) {
    progress.Start();
    for (;;) {
      const SQLRETURN rc = SQLFetch(statement_);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail(QStringLiteral("Ошибка чтения"));
      // Cells are fetched from left to right, since SQLGetData in many drivers refuses to go back
      // to an earlier column of the row.
      for (size_t i = 0; i < columns_.size(); ++i) ReadValue(static_cast<SQLUSMALLINT>(i + 1), columns_[i]);
      progress.Add();
    }
    progress.Finish();
  }

 private:
  struct Column {
    QorColumn* cells;
    Reading reading;
  };

  // The member hides the free function of the same name, so the call needs the leading :: to reach
  // it.
  [[noreturn]] void Fail(const QString& what) const { ::Fail(what, statement_); }

  // The whole value in the C type asked for, in parts as long as the driver
  // says there is more; false for null.
  bool GetAll(SQLUSMALLINT column, SQLSMALLINT type, QByteArray& out) {
    out.clear();
    // For character types the driver ends each part with a terminator inside the buffer, so a part
    // carries 4094 bytes of wide text, 4095 of narrow text or 4096 of binary data.
    const int terminator = type == SQL_C_WCHAR ? 2 : type == SQL_C_CHAR ? 1 : 0;
    char part[4096];
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN rc = SQLGetData(statement_, column, type, part, sizeof part, &length);
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) Fail(QStringLiteral("Ошибка чтения"));
      if (length == SQL_NULL_DATA) return false;
      // The length is what was left before this call, not what was put in the buffer. A wide text
      // of 5000 bytes first reports 5000, more than 4094, so 4094 bytes are taken; the second call
      // reports 906, and these end the value.
      const bool more = length == SQL_NO_TOTAL || length > static_cast<SQLLEN>(sizeof part) - terminator;
      const qsizetype taken = more ? static_cast<qsizetype>(sizeof part) - terminator : static_cast<qsizetype>(length);
      out.append(part, taken);
      if (!more || rc == SQL_SUCCESS) return true;
    }
  }

  // Gives the text in UTF-8, or as the driver's unchecked bytes when textBytes_ is set. Either way
  // digits and date signs are plain ASCII, which the parsing in ReadValue relies on.
  bool GetText(SQLUSMALLINT column, QByteArray& utf8) {
    if (textBytes_) return GetAll(column, SQL_C_CHAR, utf8);
    if (!GetAll(column, SQL_C_WCHAR, wide_)) return false;
    utf8 = QString::fromUtf16(reinterpret_cast<const char16_t*>(wide_.constData()), wide_.size() / 2).toUtf8();
    return true;
  }

  // Each path appends exactly one cell, null included. A path that appended none or two would
  // shift the column against the others, as cells of one record share a row number.
  void ReadValue(SQLUSMALLINT index, const Column& column) {
    QorColumn& cells = *column.cells;
    if (column.reading == Reading::Float) {
      double value = 0;
      SQLLEN length = 0;
      // A null leaves value at 0 and is told only by the length, so the length is checked before
      // the value is used.
      if (SQL_SUCCEEDED(SQLGetData(statement_, index, SQL_C_DOUBLE, &value, sizeof value, &length)))
        return length == SQL_NULL_DATA ? cells.AppendNull() : cells.AppendReal(value);
      // Not a number: its text, which fails when the record is read.
    }
    if (column.reading == Reading::Binary) {
      if (!GetAll(index, SQL_C_BINARY, text_)) return cells.AppendNull();
      return cells.AppendBlob(text_);
    }
    if (!GetText(index, text_)) return cells.AppendNull();
    switch (column.reading) {
      case Reading::Integer:
      case Reading::Float: {
        qint64 number = 0;
        const auto [end, error] = std::from_chars(text_.cbegin(), text_.cend(), number);
        // The whole text must be used up. "12" becomes 12, while "12.5" stops at the point and
        // "99999999999999999999" is out of range, so both go on to be stored as text.
        if (error == std::errc() && end == text_.cend()) return cells.AppendInteger(number);
        break;
      }
      case Reading::Date:
      case Reading::Timestamp:
        if (const auto value = QorDateTime::ParseIso(QByteArrayView(text_))) return cells.AppendReal(*value);
        break;
      case Reading::Time:
        // ParseIso is given a full date and time. The date put in front is the day from which
        // date-times are counted, so only the time of day is left in the number.
        if (const auto value = QorDateTime::ParseIso(QByteArrayView("1899-12-30 " + text_)))
          return cells.AppendReal(*value);
        break;
      // Binary cells have returned above, and the case is here only to name every reading.
      case Reading::Text:
      case Reading::Binary: break;
    }
    cells.AppendText(text_);
  }

  SQLHSTMT statement_;
  QorRowSet& rows_;
  bool textBytes_;
  std::vector<Column> columns_;
  QByteArray wide_, text_;
};

}  // namespace

// A null connection, or a driver that does not give its name, counts as one with Unicode texts.
// The name is compared in lower case, so its spelling does not matter.
bool QorOdbcTextsAreBytes(void* connection) {
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (connection == nullptr || !SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DRIVER_NAME, name, sizeof name, &length)))
    return false;
  return QByteArray(reinterpret_cast<const char*>(name)).toLower().contains("sqlite");
}

void QorOdbcSelect(void* connection, const QString& sql, QorRowSet& rows, bool textBytes, QorProgress& progress) {
  ClearUpperVectorState();
  SQLHSTMT statement = nullptr;
  if (connection == nullptr || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
    throw TqorError(QStringLiteral("Ошибка в запросе: источник данных ODBC не дал выполнить запрос"));
  // Set only once the handle exists, and it frees the handle on every way out, exceptions
  // included.
  const auto release = qScopeGuard([&] { SQLFreeHandle(SQL_HANDLE_STMT, statement); });
  // The ODBC call takes a pointer to non-const characters, so it gets a copy of the query. SQL_NTS
  // has it read up to the null that ends a QString's data.
  QString text = sql;
  const SQLRETURN rc = SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  if (rc == SQL_NO_DATA) return;  // a statement that gives no rows
  if (!SQL_SUCCEEDED(rc)) FailQuery(statement);
  Reader reader(statement, rows, textBytes);
  reader.Describe();
  reader.ReadRows(progress);
}

// A statement that can be prepared but gives no result set yields an empty list, not an error.
QStringList QorOdbcQueryColumns(void* connection, const QString& sql) {
  SQLHSTMT statement = nullptr;
  if (connection == nullptr || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
    throw TqorError(QStringLiteral("Ошибка в запросе: источник данных ODBC не дал подготовить запрос"));
  const auto release = qScopeGuard([&] { SQLFreeHandle(SQL_HANDLE_STMT, statement); });
  QString text = sql;
  if (!SQL_SUCCEEDED(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS))) FailQuery(statement);
  QStringList names;
  const SQLSMALLINT count = ResultColumnCount(statement);
  for (SQLUSMALLINT i = 1; i <= count; ++i) names << DescribeColumn(statement, i).name;
  return names;
}
