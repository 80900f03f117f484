#include "data/postgres/QorPgWriter.h"

#include "data/store/VectorState.h"
#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"
#include "data/qor/QorSql.h"
#include "data/postgres/QorPgBinary.h"
#include "data/postgres/QorPgBinaryRows.h"
#include "data/postgres/QorPgSession.h"
#include "data/postgres/QorPgTypes.h"
#include "data/qor/QorSaveHook.h"
#include "data/qor/TqorError.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace {

// Multi-row INSERT statements: rows per statement, and PostgreSQL's limit
// on the parameters of one statement.
constexpr size_t kMaxRowsPerInsert = 1000;
constexpr size_t kMaxParameters = 65535;
// Updates and deletes: rows per statement, and the size of their JSON text.
constexpr size_t kMaxRowsPerJson = 5000;
// COPY data is sent in pieces of about this size.
constexpr qsizetype kCopyPieceBytes = 1 << 20;

using Param = QorPgSession::Param;

void AppendNumber(QByteArray& out, qint64 value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<qsizetype>(result.ptr - digits));
}

// Appends a cell's text form (decimal integers, shortest floats, ISO
// date-times, marked as UTC for a timestamptz column, texts as they are),
// passing texts through escape. The server reads each with the input of
// its column's type, without any zone for a plain timestamp.
template <typename Escape>
void AppendTextForm(QByteArray& out, const QorColumn& column, uint32_t row, bool utc, Escape escape) {
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return AppendNumber(out, column.IntegerAt(row));
    case QorColumn::Storage::Real: {
      // Written straight into the data: the shortest digits that read back
      // as the same double, or the ISO text.
      const double value = column.RealAt(row);
      char text[32];
      static_assert(sizeof text >= QorDateTime::kIsoMaxChars);
      if (column.Type() != TqorFieldType::DateTime) {
        const auto result = std::to_chars(text, text + sizeof text, value);
        out.append(text, static_cast<qsizetype>(result.ptr - text));
      } else {
        if (const int length = QorDateTime::ToIsoChars(value, text))
          out.append(text, length);
        else
          out += QorDateTime::ToIsoUtf8(value);
        if (utc) out += "+00";
      }
      return;
    }
    case QorColumn::Storage::Text: return escape(out, column.TextAt(row));
  }
}

void AppendPlain(QByteArray& out, QByteArrayView text) { out.append(text.data(), text.size()); }

Param ParamOf(const QorColumn& column, uint32_t row, bool utc) {
  if (column.IsNull(row)) return std::nullopt;
  QByteArray text;
  AppendTextForm(text, column, row, utc, AppendPlain);
  return text;
}

// COPY text format: backslash, newline, carriage return and tab are escaped.
void AppendCopyEscaped(QByteArray& out, QByteArrayView text) {
  qsizetype plain = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escaped = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    if (escaped == nullptr) continue;
    out.append(text.data() + plain, i - plain);
    out.append(escaped, 2);
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}

void AppendCopyCell(QByteArray& out, const QorColumn& column, uint32_t row, bool utc) {
  if (column.IsNull(row)) {
    out += "\\N";
    return;
  }
  AppendTextForm(out, column, row, utc, AppendCopyEscaped);
}

// A row in COPY's text form: its fields parted by tabs, ended by a newline.
void AppendCopyRow(QByteArray& out, const QorRowSet& rows, const std::vector<int>& columns,
                   const std::vector<bool>& utc, uint32_t row) {
  for (size_t j = 0; j < columns.size(); ++j) {
    if (j != 0) out += '\t';
    const int column = columns[j];
    AppendCopyCell(out, rows.Column(column), row, utc[static_cast<size_t>(column)]);
  }
  out += '\n';
}

// A JSON string: quote, backslash and control characters are escaped.
void AppendJsonString(QByteArray& out, QByteArrayView text) {
  out += '"';
  qsizetype plain = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out.append(code, 6);
    }
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// Every value travels as a JSON string (or null), which PostgreSQL reads
// with the column type's own input, as COPY does.
void AppendJsonCell(QByteArray& out, const QorColumn& column, uint32_t row, bool utc) {
  if (column.IsNull(row)) {
    out += "null";
    return;
  }
  QByteArray text;
  AppendTextForm(text, column, row, utc, AppendPlain);
  AppendJsonString(out, text);
}

QByteArray JsonName(const QString& name) {
  QByteArray out;
  AppendJsonString(out, name.toUtf8());
  return out;
}

// {"<key>": value} for the original key, and for updates the new values:
// {"k": {"<key>": value}, "n": {"<column>": value, …}}.
void AppendJsonItem(QByteArray& out, const QorChangeSet& changes, const QorChangeBatch& batch, uint32_t item,
                    const std::vector<QByteArray>& names, const std::vector<bool>& utc) {
  const QorRowSet& rows = *changes.rows;
  const auto key = static_cast<size_t>(changes.keyColumn);
  const auto keyObject = [&] {
    out += '{' + names[key] + ':';
    AppendJsonCell(out, rows.Column(changes.keyColumn), batch.keyRows[item], utc[key]);
    out += '}';
  };
  if (batch.kind == QorChangeBatch::Kind::Delete) return keyObject();
  out += "{\"k\":";
  keyObject();
  out += ",\"n\":{";
  for (size_t j = 0; j < batch.columns.size(); ++j) {
    if (j != 0) out += ',';
    const auto column = static_cast<size_t>(batch.columns[j]);
    out += names[column] + ':';
    AppendJsonCell(out, rows.Column(batch.columns[j]), batch.rows[item], utc[column]);
  }
  out += "}}";
}

QString JsonStatement(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                      const std::vector<QString>& columns) {
  const QString& key = columns[static_cast<size_t>(changes.keyColumn)];
  if (batch.kind == QorChangeBatch::Kind::Delete)
    return QStringLiteral(
               "DELETE FROM %1 AS t USING pg_catalog.json_array_elements(CAST($1 AS json)) AS e(item) "
               "WHERE t.%2 = (pg_catalog.json_populate_record(NULL::%1, e.item)).%2 RETURNING t.%2")
        .arg(table, key);
  QStringList sets;
  for (const int column : batch.columns) sets << QStringLiteral("%1 = (v.r).%1").arg(columns[static_cast<size_t>(column)]);
  return QStringLiteral(
             "UPDATE %1 AS t SET %3 FROM (SELECT pg_catalog.json_populate_record(NULL::%1, e.item->'n') AS r, "
             "(pg_catalog.json_populate_record(NULL::%1, e.item->'k')).%2 AS k "
             "FROM pg_catalog.json_array_elements(CAST($1 AS json)) AS e(item)) AS v "
             "WHERE t.%2 = v.k RETURNING v.k")
      .arg(table, key, sets.join(QStringLiteral(", ")));
}

QString Text(const PGresult* result, int row, int column) {
  return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

}  // namespace

QString QorPgWriter::Saving(const Target& target) const { return QStringLiteral("Сохранение в %1").arg(target.name); }

void QorPgWriter::Store(const QorChangeSet& changes) {
  ClearUpperVectorState();
  if (changes.Empty()) return;
  if (changes.rows == nullptr) throw TqorError(QStringLiteral("Сохранение в %1: нет строк").arg(changes.table));
  const Target target = Resolve(changes);
  session_.Exec(Saving(target), insideCommand_ ? QStringLiteral("SAVEPOINT kormil_store") : QStringLiteral("BEGIN"));
  progress_.Start(changes.RowCount());
  try {
    if (changes.replacesAll) DeleteReplaced(changes, target);
    for (const QorChangeBatch& batch : changes.batches) {
      StoreBatch(changes, batch, target);
      if (&batch == &changes.batches.front()) QorSaveHook::InsideSave(changes.table);
    }
    if (changes.batches.empty()) QorSaveHook::InsideSave(changes.table);
    progress_.StopPoint();
    if (insideCommand_) {
      session_.Exec(Saving(target), QStringLiteral("RELEASE SAVEPOINT kormil_store"));
    } else {
      Commit(target);
    }
    progress_.Finish();
  } catch (...) {
    Undo(target);
    throw;
  }
}

void QorPgWriter::DeleteReplaced(const QorChangeSet& changes, const Target& target) {
  if (changes.scopeColumn < 0) {
    session_.Exec(Saving(target), QStringLiteral("DELETE FROM ") + target.quoted);
    return;
  }
  session_.Exec(Saving(target),
                QStringLiteral("DELETE FROM %1 WHERE %2 = $1")
                    .arg(target.quoted, target.columns[static_cast<size_t>(changes.scopeColumn)]),
                {changes.scopeValue.toUtf8()});
}

// A lost connection has taken its transaction with it; otherwise the reason
// thrown stays the first one.
void QorPgWriter::Undo(const Target& target) {
  try {
    if (insideCommand_) {
      session_.Exec(Saving(target), QStringLiteral("ROLLBACK TO SAVEPOINT kormil_store"));
      session_.Exec(Saving(target), QStringLiteral("RELEASE SAVEPOINT kormil_store"));
    } else {
      session_.Exec(Saving(target), QStringLiteral("ROLLBACK"));
    }
  } catch (const TqorError&) {
  }
}

// The connection may break after the server has committed: whether it did
// cannot be told from here, unless the server had closed it before the
// commit (an idle session's timeout), which its reason then names.
void QorPgWriter::Commit(const Target& target) {
  try {
    session_.Exec(Saving(target), QStringLiteral("COMMIT"));
  } catch (const TqorError& error) {
    if (!session_.ConnectionLost() || session_.EndedBeforeStatement()) throw;
    TqorErrorFacts lost = error.Facts();
    lost.kind = TqorErrorKind::ConnectionLost;
    throw TqorError(Saving(target) + QStringLiteral(": ") + QorPgSession::ConnectionLostReason(false) +
                        QStringLiteral(" при подтверждении сохранения, и неизвестно, сохранены ли изменения: проверьте "
                                       "таблицу %1, когда сервер будет доступен, и лишь затем повторите перенос")
                            .arg(target.name),
                    std::move(lost));
  }
}

// ---- The table and its columns ---------------------------------------------------

QorPgWriter::Target QorPgWriter::Resolve(const QorChangeSet& changes) {
  Target target;
  target.name = changes.table;
  ResolveRelation(changes.table, target);
  CheckOrigin(changes, target);
  ResolveColumns(changes, target);
  return target;
}

void QorPgWriter::ResolveRelation(const QString& table, Target& target) {
  const QString what = Saving(target);
  const QorPgResult found = session_.Exec(
      what,
      QStringLiteral("SELECT c.oid, n.nspname, c.relname, c.relkind FROM pg_catalog.pg_class c "
                     "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                     "WHERE c.oid = pg_catalog.to_regclass($1)"),
      {QorSql::QuoteIdentifier(QorPgSession::FoldUnquoted(table)).toUtf8()});
  if (PQntuples(found.get()) != 1) {
    // Another spelling of the name cannot be what the program's queries
    // read: say so rather than write it.
    const QorPgResult others = session_.Exec(
        what,
        QStringLiteral("SELECT pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(c.relname) "
                       "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE pg_catalog.lower(c.relname) = pg_catalog.lower($1) AND c.relkind IN ('r', 'p', 'v', 'f') "
                       "ORDER BY 1"),
        {table.toUtf8()});
    QStringList names;
    for (int i = 0; i < PQntuples(others.get()); ++i) names << Text(others.get(), i, 0);
    if (names.isEmpty()) throw TqorError(QStringLiteral("Таблица %1 не найдена").arg(table));
    throw TqorError(QStringLiteral("Таблица %1 не найдена: запросы программы читают таблицу %2, а в базе есть "
                                   "только %3 (имя в другом регистре букв или в схеме вне пути поиска)")
                        .arg(table, QorPgSession::FoldUnquoted(table), names.join(QStringLiteral(", "))));
  }
  const QString kind = Text(found.get(), 0, 3);
  if (!QStringList{"r", "p", "v", "f"}.contains(kind))
    throw TqorError(QStringLiteral("%1: %2 — не таблица").arg(what, table));
  target.oid = Text(found.get(), 0, 0);
  target.quoted = QorSql::QuoteIdentifier(Text(found.get(), 0, 1)) + QLatin1Char('.') +
                  QorSql::QuoteIdentifier(Text(found.get(), 0, 2));
}

// The rows were read by a query; where its columns tell which table they
// came from, it must be the table they are stored into.
void QorPgWriter::CheckOrigin(const QorChangeSet& changes, const Target& target) {
  const QString expected = QStringLiteral("pg:") + target.oid;
  for (const int column : changes.UsedColumns()) {
    const QString origin = changes.rows->ColumnOrigin(column);
    if (origin.isEmpty() || origin == expected) continue;
    const QorPgResult named = session_.Exec(Saving(target), QStringLiteral("SELECT CAST(CAST($1 AS oid) AS regclass)::text"),
                                            {origin.mid(3).toUtf8()});
    throw TqorError(QStringLiteral("%1: строки прочитаны из таблицы %2, а сохраняться должны в %3; ничего не записано")
                        .arg(Saving(target), Text(named.get(), 0, 0), target.quoted));
  }
}

// Columns are named as the table spells them.
void QorPgWriter::ResolveColumns(const QorChangeSet& changes, Target& target) {
  const QorPgResult found = session_.Exec(
      Saving(target),
      QStringLiteral("SELECT attname, atttypid FROM pg_catalog.pg_attribute "
                     "WHERE attrelid = CAST($1 AS oid) AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
      {target.oid.toUtf8()});
  QStringList actual;
  std::vector<uint32_t> types;
  for (int i = 0; i < PQntuples(found.get()); ++i) {
    actual << Text(found.get(), i, 0);
    types.push_back(Text(found.get(), i, 1).toUInt());
  }
  const QorRowSet& rows = *changes.rows;
  const auto count = static_cast<size_t>(rows.ColumnCount());
  target.columns.assign(count, QString());
  target.names.assign(count, QString());
  target.utc.assign(count, false);
  target.types.assign(count, 0);
  for (const int column : changes.UsedColumns()) {
    const QString name = rows.Column(column).Name();
    const std::optional<qsizetype> match = QorSql::MatchName(actual, name);
    if (!match) throw TqorError(QStringLiteral("%1: в таблице нет поля %2").arg(Saving(target), name));
    const auto at = static_cast<size_t>(column);
    target.names[at] = actual[*match];
    target.columns[at] = QorSql::QuoteIdentifier(actual[*match]);
    target.types[at] = types[static_cast<size_t>(*match)];
    target.utc[at] = target.types[at] == kPgTimestampTz;
  }
}

// ---- Batches ------------------------------------------------------------------------

void QorPgWriter::StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target) {
  if (batch.kind != QorChangeBatch::Kind::Insert) return StoreJsonChunks(changes, batch, target);
  if (batch.columns.empty()) return InsertDefaults(batch, target);
  if (copyInserts_) return InsertCopy(changes, batch, target);
  InsertMultiRow(changes, batch, target);
}

void QorPgWriter::CheckInserted(const Target& target, size_t expected, int64_t written) const {
  if (written == static_cast<int64_t>(expected)) return;
  throw TqorError(QStringLiteral("%1: триггер или ограничение таблицы %2 пропустил строки: ожидалось %3, записано %4")
                      .arg(Saving(target), target.name)
                      .arg(expected)
                      .arg(written));
}

// COPY inside the open transaction, the rows in COPY's binary form where
// every column can go so, in its text form otherwise, in pieces.
void QorPgWriter::InsertCopy(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target) {
  const QString what = Saving(target);
  const QorRowSet& rows = *changes.rows;
  const std::optional<QorPgBinaryRows> binary = session_.BinaryCopyAllowed()
                                                    ? QorPgBinaryRows::For(rows, batch.columns, target.types)
                                                    : std::nullopt;
  session_.StartCopy(what, QStringLiteral("COPY %1 (%2) FROM STDIN%3")
                               .arg(target.quoted, QorSql::JoinColumns(target.columns, batch.columns),
                                    binary ? QStringLiteral(" (FORMAT binary)") : QString()));
  QByteArray data;
  data.reserve(kCopyPieceBytes + (kCopyPieceBytes >> 2));
  if (binary) data.append(QorPgBinary::kHeader, QorPgBinary::kHeaderSize);
  // Rows saved in key order lie all over the store: each row's cells are
  // asked for some rows ahead, and its texts' bytes once their references
  // have arrived.
  constexpr size_t kAhead = 16;
  std::vector<const QorColumn*> columns;
  for (const int column : batch.columns) columns.push_back(&rows.Column(column));
  const std::vector<uint32_t>& order = batch.rows;
  try {
    for (size_t i = 0; i < order.size(); ++i) {
      const uint32_t row = order[i];
      if (i + kAhead < order.size())
        for (const QorColumn* column : columns) column->Prefetch(order[i + kAhead]);
      if (i + kAhead / 2 < order.size())
        for (const QorColumn* column : columns) column->PrefetchText(order[i + kAhead / 2]);
      if (binary)
        binary->AppendRow(data, row);
      else
        AppendCopyRow(data, rows, batch.columns, target.utc, row);
      progress_.Add();
      if (data.size() >= kCopyPieceBytes) {
        session_.PutCopyData(what, data);
        data.clear();
      }
    }
    if (binary) QorPgBinary::AppendBig(data, QorPgBinary::kTrailer);
    if (!data.isEmpty()) session_.PutCopyData(what, data);
  } catch (...) {
    session_.EndCopy(what, true);
    throw;
  }
  CheckInserted(target, batch.rows.size(), session_.EndCopy(what));
}

// INSERT … VALUES (…), (…) with up to a thousand rows per statement.
void QorPgWriter::InsertMultiRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target) {
  const size_t width = batch.columns.size();
  const size_t perStatement = std::max<size_t>(1, std::min(kMaxRowsPerInsert, kMaxParameters / width));
  const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                           .arg(target.quoted, QorSql::JoinColumns(target.columns, batch.columns));
  const QorRowSet& rows = *changes.rows;
  for (size_t first = 0; first < batch.rows.size(); first += perStatement) {
    const size_t count = std::min(perStatement, batch.rows.size() - first);
    QStringList rowsText;
    std::vector<Param> params;
    for (size_t i = first; i < first + count; ++i) {
      QStringList marks;
      for (const int column : batch.columns) {
        params.push_back(ParamOf(rows.Column(column), batch.rows[i], target.utc[static_cast<size_t>(column)]));
        marks << QStringLiteral("$%1").arg(params.size());
      }
      rowsText << QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    const QorPgResult result = session_.Exec(Saving(target), head + rowsText.join(QStringLiteral(", ")), params);
    CheckInserted(target, count, QorPgSession::RowsAffected(result.get()));
    progress_.Add(count);
  }
}

void QorPgWriter::InsertDefaults(const QorChangeBatch& batch, const Target& target) {
  const QString sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(target.quoted);
  int64_t written = 0;
  for (size_t i = 0; i < batch.rows.size(); ++i)
    written += QorPgSession::RowsAffected(session_.Exec(Saving(target), sql).get());
  CheckInserted(target, batch.rows.size(), written);
}

// Rows go in chunks as one JSON array; json_populate_record reads each value
// with the input of its column's type, taken from the table's own row type.
// A chunk never holds one key twice, so that every statement changes each of
// its rows exactly once, as statements per row would in that order.
void QorPgWriter::StoreJsonChunks(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target) {
  const QorColumn& key = changes.rows->Column(changes.keyColumn);
  std::vector<uint32_t> items;
  std::unordered_set<std::string> keys;
  for (uint32_t i = 0; i < batch.keyRows.size(); ++i) {
    const uint32_t keyRow = batch.keyRows[i];
    const std::string text = key.IsNull(keyRow) ? std::string() : ('=' + key.TextFormAt(keyRow).toStdString());
    if (!items.empty() && (items.size() >= kMaxRowsPerJson || keys.count(text) != 0)) {
      StoreJsonChunk(changes, batch, target, items);
      items.clear();
      keys.clear();
    }
    items.push_back(i);
    keys.insert(text);
  }
  if (!items.empty()) StoreJsonChunk(changes, batch, target, items);
}

void QorPgWriter::StoreJsonChunk(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target,
                                 const std::vector<uint32_t>& items) {
  std::vector<QByteArray> names(target.names.size());
  for (size_t c = 0; c < names.size(); ++c)
    if (!target.names[c].isEmpty()) names[c] = JsonName(target.names[c]);
  QByteArray json = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) json += ',';
    AppendJsonItem(json, changes, batch, items[i], names, target.utc);
  }
  json += ']';
  const QorPgResult result =
      session_.Exec(Saving(target), JsonStatement(changes, batch, target.quoted, target.columns), {json});
  // Each key must come back exactly once: a key found twice or not at all
  // (a row gone, or skipped by a trigger) fails the save.
  QHash<QString, int> counts;
  for (int i = 0; i < PQntuples(result.get()); ++i) ++counts[Text(result.get(), i, 0)];
  const QorColumn& key = changes.rows->Column(changes.keyColumn);
  for (const uint32_t item : items) {
    const QString text = QString::fromUtf8(key.TextFormAt(batch.keyRows[item]));
    const int count = counts.value(text);
    if (count != 1)
      throw TqorError(QStringLiteral("%1: запись с ключом \"%2\" найдена %3 раз вместо одного%4")
                          .arg(Saving(target), text, QString::number(count),
                               count == 0 ? QStringLiteral(" (ее нет в таблице, или ее пропустил триггер таблицы)")
                                          : QString()));
  }
  if (static_cast<size_t>(PQntuples(result.get())) != items.size())
    throw TqorError(QStringLiteral("%1: изменено записей %2 вместо %3")
                        .arg(Saving(target))
                        .arg(PQntuples(result.get()))
                        .arg(items.size()));
  progress_.Add(items.size());
}
