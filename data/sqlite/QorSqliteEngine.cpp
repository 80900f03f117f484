#include "data/sqlite/QorSqliteEngine.h"

#include "data/store/VectorState.h"
#include "data/store/QorDateTime.h"
#include "data/qor/QorKeyNote.h"
#include "data/qor/QorLockLimit.h"
#include "data/qor/QorSaveHook.h"
#include "data/qor/QorSql.h"
#include "data/qor/QorStoreFrame.h"
#include "data/sqlite/QorSqliteBackup.h"
#include "data/sqlite/QorSqliteCells.h"
#include "data/sqlite/QorSqliteLoad.h"
#include "data/qor/TqorError.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_set>

void QorSqliteStatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

namespace {

using Statement = QorSqliteEngine::Statement;

QString Quote(const QString& identifier) { return QorSql::QuoteIdentifier(identifier); }

// The kind of a failure by SQLite's extended result code. A table or a
// column that is not there has no code of its own (SQLITE_ERROR): those are
// told by SQLite's words, which it never translates (MissingName).
TqorErrorKind KindOf(int extendedCode) {
  switch (extendedCode) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE: return TqorErrorKind::KeyClash;
    case SQLITE_CONSTRAINT_TRIGGER: return TqorErrorKind::Trigger;
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_TRUNCATE: return TqorErrorKind::DiskFull;
    case SQLITE_IOERR_NOMEM: return TqorErrorKind::OutOfMemory;
    default: break;
  }
  switch (extendedCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TqorErrorKind::Busy;
    case SQLITE_FULL: return TqorErrorKind::DiskFull;
    case SQLITE_NOMEM: return TqorErrorKind::OutOfMemory;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return TqorErrorKind::Permission;
    case SQLITE_CANTOPEN: return TqorErrorKind::Unreachable;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return TqorErrorKind::NotADatabase;
    case SQLITE_CONSTRAINT: return TqorErrorKind::Constraint;
    default: return TqorErrorKind::Other;
  }
}

// SQLite's fixed words for a table or a column it does not have, with the
// names it gives: "no such table: T", "table T has no column named C", "no
// such column: C".
void MissingName(const QString& said, TqorErrorFacts& facts) {
  static const QRegularExpression table(QStringLiteral("^no such table: (\\S+)$"));
  static const QRegularExpression named(QStringLiteral("^table (\\S+) has no column named (\\S+)$"));
  static const QRegularExpression column(QStringLiteral("^no such column: (\\S+)$"));
  if (const QRegularExpressionMatch ofTable = table.match(said); ofTable.hasMatch()) {
    facts.kind = TqorErrorKind::MissingTable;
    facts.table = ofTable.captured(1);
  } else if (const QRegularExpressionMatch ofNamed = named.match(said); ofNamed.hasMatch()) {
    facts.kind = TqorErrorKind::MissingColumn;
    facts.table = ofNamed.captured(1);
    facts.column = ofNamed.captured(2);
  } else if (const QRegularExpressionMatch ofColumn = column.match(said); ofColumn.hasMatch()) {
    facts.kind = TqorErrorKind::MissingColumn;
    facts.column = ofColumn.captured(1);
  }
}

TqorErrorFacts FactsOf(int extendedCode, const QString& said) {
  TqorErrorFacts facts;
  facts.kind = KindOf(extendedCode);
  if (extendedCode == SQLITE_ERROR) MissingName(said, facts);
  facts.engineCode = QString::number(extendedCode);
  facts.engineText = said;
  return facts;
}

TqorErrorFacts FactsOf(sqlite3* db) {
  return FactsOf(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

[[noreturn]] void Throw(TqorErrorFacts facts, const QString& message) {
  if (facts.kind == TqorErrorKind::Busy) throw TqorLockError(message, std::move(facts));
  throw TqorError(message, std::move(facts));
}

QString BusyReason(int busyTimeoutMs) { return QorSqliteBusyReason(busyTimeoutMs); }

// What went wrong, in words that say what to do where the user can remove
// the cause (another program's lock, a full disk, a file that cannot be
// written); otherwise SQLite's own words.
QString Reason(sqlite3* db, int busyTimeoutMs) {
  const QString said = QString::fromUtf8(sqlite3_errmsg(db));
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
      // A write past the file size limit ends here as well as one on a
      // full disk; which of them, SQLite does not keep.
      return QStringLiteral(
          "не удалось записать файл базы данных: на диске нет места, превышен допустимый размер файла или "
          "диск неисправен; освободите место или проверьте диск и повторите перенос");
    default: break;
  }
  switch (sqlite3_extended_errcode(db) & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return BusyReason(busyTimeoutMs);
    case SQLITE_FULL:
      return QStringLiteral(
          "не хватает места для базы данных: диск заполнен или превышен допустимый размер файла; освободите "
          "место и повторите перенос");
    case SQLITE_NOMEM:
      return QStringLiteral("не хватило памяти для работы с базой данных: закройте другие программы и повторите "
                            "перенос");
    case SQLITE_IOERR:
      return QStringLiteral("ошибка чтения или записи файла базы данных (%1); проверьте диск и повторите перенос")
          .arg(said);
    case SQLITE_READONLY:
      return QStringLiteral(
                 "запись в базу данных запрещена (%1); дайте право записи в файл базы данных и его папку и "
                 "повторите перенос")
          .arg(said);
    default: return said;
  }
}

}  // namespace

namespace {

// Set as the program is loaded, before anything else can have used SQLite.
const bool kUncountedMemory = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

}  // namespace

bool QorSqliteEngine::ThreadsRunSideBySide() { return kUncountedMemory; }

QorSqliteEngine::QorSqliteEngine(QString path) : path_(std::move(path)), busyTimeout_(QorLockLimit::Milliseconds()) {}

QorSqliteEngine::~QorSqliteEngine() { Disconnect(); }

QString QorSqliteEngine::QuoteIdentifier(const QString& name) const { return Quote(name); }

QString QorSqliteEngine::Description() const { return QStringLiteral("SQLite %1").arg(path_); }

QString QorSqliteEngine::DatabaseTitle() const { return QFileInfo(path_).fileName(); }

sqlite3& QorSqliteEngine::Handle() const {
  if (db_ == nullptr) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *db_;
}

void QorSqliteEngine::Fail(const QString& what) const {
  Throw(FactsOf(db_), what + QStringLiteral(": ") + Reason(db_, busyTimeout_));
}

void QorSqliteEngine::SetBusyTimeout(int milliseconds) { busyTimeout_ = milliseconds; }

// Waits for another connection's lock as SQLite's own busy timeout does, a
// few milliseconds at a time and longer the longer it lasts, up to the busy
// limit; besides, the wait is told as it begins, so that the user sees what
// the program waits for. SQLite calls it again from nothing for each lock
// it waits for.
int QorSqliteEngine::BusyWait(void* self, int count) {
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto& engine = *static_cast<QorSqliteEngine*>(self);
  if (count == 0) {
    engine.busySince_.start();
    engine.progress_.WaitBegins(QStringLiteral("Ожидание: база данных занята другой программой…"));
  }
  const qint64 left = engine.busyTimeout_ - engine.busySince_.elapsed();
  if (left <= 0) return 0;
  const int delay = kDelaysMs[std::min<size_t>(static_cast<size_t>(count), std::size(kDelaysMs) - 1)];
  sqlite3_sleep(static_cast<int>(std::min<qint64>(left, delay)));
  return 1;
}

void QorSqliteEngine::Connect() {
  if (db_ != nullptr) return;
  const int rc = sqlite3_open_v2(path_.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const QString reason = db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_))
                                          : QString::fromUtf8(sqlite3_errstr(rc));
    TqorErrorFacts facts = FactsOf(db_ != nullptr ? sqlite3_extended_errcode(db_) : rc, reason);
    Disconnect();
    throw TqorError(QStringLiteral("%1: %2").arg(path_, reason), std::move(facts));
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &QorSqliteEngine::BusyWait, this);
  // A large ORDER BY is sorted by helper threads beside this one.
  sqlite3_exec(db_, "PRAGMA threads = 4", nullptr, nullptr, nullptr);
  // A file that is not a database opens without complaint; reading the
  // schema tells.
  const int read = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  progress_.WaitEnds();
  if (read != SQLITE_OK) {
    TqorErrorFacts facts = FactsOf(db_);
    const QString reason = Reason(db_, busyTimeout_);
    Disconnect();
    Throw(std::move(facts), QStringLiteral("%1: %2").arg(path_, reason));
  }
}

void QorSqliteEngine::Disconnect() {
  inCommand_ = false;  // closing rolls an open transaction back
  if (db_ == nullptr) return;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

QorSqliteEngine::Statement QorSqliteEngine::PrepareQuery(const QString& sql) {
  const QByteArray text = sql.toUtf8();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(&Handle(), text.constData(), static_cast<int>(text.size()), &raw, &tail) != SQLITE_OK)
    Fail(QStringLiteral("Ошибка в запросе"));
  Statement statement(raw);
  if (statement == nullptr) throw TqorError(QStringLiteral("Пустой запрос"));
  if (!QByteArray(tail).trimmed().isEmpty())
    throw TqorError(QStringLiteral("Запрос должен состоять из одной команды"));
  return statement;
}

QStringList QorSqliteEngine::QueryColumns(const QString& sql) {
  const Statement statement = PrepareQuery(sql);
  QStringList names;
  for (int i = 0; i < sqlite3_column_count(statement.get()); ++i)
    names << QString::fromUtf8(sqlite3_column_name(statement.get(), i));
  return names;
}

void QorSqliteEngine::Select(const QString& sql, QorRowSet& rows) {
  ClearUpperVectorState();
  const Statement statement = PrepareQuery(sql);
  QorSqliteLoad load(*statement, rows);
  const int rc = load.Run(progress_);
  progress_.WaitEnds();
  if (rc != SQLITE_DONE) Fail(QStringLiteral("Ошибка чтения"));
}

// The table an unquoted name means in a query: a temporary table of the
// connection before one of the database, letter case ignored; with views,
// a view counts as a table.
std::optional<QorSqliteEngine::Resolved> QorSqliteEngine::FindTable(const QString& table, bool views) const {
  const char* sql =
      "SELECT 'temp', name FROM sqlite_temp_master WHERE type IN ('table', ?2) AND name = ?1 COLLATE NOCASE "
      "UNION ALL SELECT 'main', name FROM sqlite_master WHERE type IN ('table', ?2) AND name = ?1 COLLATE NOCASE";
  const std::vector<QStringList> rows =
      Query(sql, {table, views ? QStringLiteral("view") : QStringLiteral("table")});
  if (rows.empty()) return std::nullopt;
  return Resolved{rows.front()[0], rows.front()[1]};
}

QorSqliteEngine::Resolved QorSqliteEngine::ResolveTable(const QString& table) const {
  if (const auto resolved = FindTable(table)) return *resolved;
  throw TqorError(QStringLiteral("Таблица %1 не найдена").arg(table));
}

std::vector<QStringList> QorSqliteEngine::Query(const char* sql, const QStringList& params) const {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(&Handle(), sql, -1, &raw, nullptr) != SQLITE_OK) Fail(QStringLiteral("Чтение схемы"));
  Statement statement(raw);
  for (int i = 0; i < params.size(); ++i) {
    const QByteArray value = params[i].toUtf8();
    sqlite3_bind_text(raw, i + 1, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  std::vector<QStringList> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    QStringList row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i)
      row << (sqlite3_column_type(raw, i) == SQLITE_NULL
                  ? QString()
                  : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, i))));
    rows.push_back(row);
  }
  if (rc != SQLITE_DONE) Fail(QStringLiteral("Чтение схемы"));
  return rows;
}

std::optional<bool> QorSqliteEngine::KeyIsUnique(const QString& table, const QStringList& columns) {
  const std::optional<Resolved> found = FindTable(table);
  if (!found) return std::nullopt;
  const Resolved& resolved = *found;
  const auto amongKey = [&](const QString& name) {
    return !name.isEmpty() && columns.contains(name, Qt::CaseInsensitive);
  };
  // An INTEGER PRIMARY KEY is the row number itself, with no index of its own.
  QStringList primary;
  bool integer = false;
  for (const QStringList& column :
       Query("SELECT name, type, pk FROM pragma_table_info(?1, ?2) WHERE pk > 0", {resolved.name, resolved.schema})) {
    primary << column[0];
    integer = column[1].compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
  }
  if (primary.size() == 1 && integer && amongKey(primary.front())) return true;
  for (const QStringList& index : Query("SELECT name FROM pragma_index_list(?1, ?2) WHERE \"unique\" AND NOT partial",
                                        {resolved.name, resolved.schema})) {
    const std::vector<QStringList> parts = Query("SELECT name FROM pragma_index_info(?1, ?2)", {index[0], resolved.schema});
    if (!parts.empty() && std::all_of(parts.begin(), parts.end(), [&](const QStringList& part) { return amongKey(part[0]); }))
      return true;
  }
  return false;
}

// A view is read by queries like a table: its columns count as well.
std::optional<QStringList> QorSqliteEngine::TableColumns(const QString& table) {
  const std::optional<Resolved> found = FindTable(table, true);
  if (!found) return std::nullopt;
  QStringList names;
  for (const QStringList& column : Query("SELECT name FROM pragma_table_info(?1, ?2)", {found->name, found->schema}))
    names << column[0];
  return names;
}

namespace {

// Binds the cells of one statement's rows. Date-times are written as ISO
// texts into a buffer of the binder's own, one slot per parameter, which
// stays in place until the statement is bound again or finalized, so SQLite
// reads it where it is instead of copying every text.
class CellBinder {
 public:
  explicit CellBinder(size_t parameters) : dates_(parameters * QorDateTime::kIsoMaxChars) {}

  void Bind(sqlite3_stmt* statement, int index, Binding binding, const BindCell& cell) {
    if (cell.null) {
      sqlite3_bind_null(statement, index);
      return;
    }
    switch (binding) {
      case Binding::Integer: sqlite3_bind_int64(statement, index, cell.integer); return;
      case Binding::Real: sqlite3_bind_double(statement, index, cell.real); return;
      case Binding::DateTime: return BindDateTime(statement, index, cell.real);
      case Binding::Text:
        sqlite3_bind_text(statement, index, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_STATIC);
        return;
    }
  }

 private:
  void BindDateTime(sqlite3_stmt* statement, int index, QorDateTime::TDateTime value) {
    char* slot = dates_.data() + static_cast<size_t>(index - 1) * QorDateTime::kIsoMaxChars;
    if (const int length = QorDateTime::ToIsoChars(value, slot)) {
      sqlite3_bind_text(statement, index, slot, length, SQLITE_STATIC);
      return;
    }
    const QByteArray iso = QorDateTime::ToIsoUtf8(value);
    sqlite3_bind_text(statement, index, iso.constData(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
  }

  std::vector<char> dates_;
};

// Inserts and updates resolve a broken constraint by rolling back the whole
// transaction, which Store does after any failure anyway. A statement that
// could only undo itself would need SQLite to keep a journal of its own for
// every statement of several rows, which costs more than the rows' writing.
QString StatementText(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                      int rows) {
  const auto name = [&](int column) { return Quote(changes.rows->Column(column).Name()); };
  QStringList parts;
  switch (batch.kind) {
    case QorChangeBatch::Kind::Insert: {
      if (batch.columns.empty()) return QStringLiteral("INSERT OR ROLLBACK INTO %1 DEFAULT VALUES").arg(table);
      QStringList marks;
      for (const int column : batch.columns) {
        parts << name(column);
        marks << QStringLiteral("?");
      }
      const QString row = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
      QStringList values;
      for (int i = 0; i < rows; ++i) values << row;
      return QStringLiteral("INSERT OR ROLLBACK INTO %1 (%2) VALUES %3").arg(table, parts.join(QLatin1Char(',')), values.join(QLatin1Char(',')));
    }
    case QorChangeBatch::Kind::Update:
      for (const int column : batch.columns) parts << name(column) + QStringLiteral(" = ?");
      return QStringLiteral("UPDATE OR ROLLBACK %1 SET %2 WHERE %3 = ?").arg(table, parts.join(QLatin1Char(',')), name(changes.keyColumn));
    case QorChangeBatch::Kind::Delete:
      return QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, name(changes.keyColumn));
  }
  return QString();
}

// Rows per insert statement: several rows share one statement, which saves
// the statement's own work per row, within SQLite's limit of bound values.
// Beyond a few dozen rows a statement gains nothing more.
int RowsPerInsert(const QorChangeBatch& batch, int parameterLimit) {
  if (batch.kind != QorChangeBatch::Kind::Insert || batch.columns.empty()) return 1;
  constexpr int kRows = 64;
  return std::max(1, std::min<int>(kRows, parameterLimit / static_cast<int>(batch.columns.size())));
}

}  // namespace

QorSqliteEngine::Statement QorSqliteEngine::Prepare(const QString& sql, const QString& table) {
  const QByteArray text = sql.toUtf8();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(&Handle(), text.constData(), static_cast<int>(text.size()), &raw, &tail) != SQLITE_OK)
    Fail(QorStoreFrame::Saving(table));
  Statement statement(raw);
  if (!QByteArray(tail).trimmed().isEmpty())
    throw TqorError(QorStoreFrame::Saving(table) + QStringLiteral(": команда должна быть одна"));
  return statement;
}

void QorSqliteEngine::StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch,
                                 const QString& table) {
  const QorRowSet& rows = *changes.rows;
  const bool deleting = batch.kind == QorChangeBatch::Kind::Delete;
  const bool keyed = batch.kind != QorChangeBatch::Kind::Insert;
  const size_t count = deleting ? batch.keyRows.size() : batch.rows.size();
  const auto perStatement = static_cast<size_t>(RowsPerInsert(batch, sqlite3_limit(&Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
  std::vector<BoundColumn> columns;
  if (!deleting)
    for (const int column : batch.columns) columns.push_back(BindingOf(rows.Column(column)));
  const BoundColumn key = keyed ? BindingOf(rows.Column(changes.keyColumn)) : BoundColumn{nullptr, Binding::Text};
  // The binder and the window outlive the statements, which keep pointers into them.
  CellBinder binder(perStatement * (columns.size() + (keyed ? 1 : 0)));
  const size_t windowRows = std::max<size_t>(kWindowRows / perStatement, 1) * perStatement;
  CellWindows windows(columns, batch.rows, deleting ? 0 : count, windowRows);
  Statement full, rest;
  size_t inserted = 0;
  for (size_t first = 0; first < count; first += perStatement) {
    const size_t n = std::min(perStatement, count - first);
    Statement& statement = n == perStatement ? full : rest;
    if (statement == nullptr)
      statement = Prepare(StatementText(changes, batch, table, static_cast<int>(n)), changes.table);
    sqlite3_stmt* raw = statement.get();
    const CellWindow* window = deleting ? nullptr : &windows.For(first);
    int index = 1;
    for (size_t i = first; i < first + n; ++i) {
      if (!deleting)
        for (size_t c = 0; c < columns.size(); ++c) binder.Bind(raw, index++, columns[c].binding, window->Cell(c, i));
      if (keyed) binder.Bind(raw, index++, key.binding, CellOf(key, batch.keyRows[i]));
    }
    const int rc = sqlite3_step(raw);
    progress_.WaitEnds();
    if (rc != SQLITE_DONE) FailStatement(changes, batch, table, first, n);
    const int changed = sqlite3_changes(&Handle());
    if (keyed) QorStoreFrame::CheckKeyFoundOnce(changes.table, *key.cells, batch.keyRows[first], changed);
    inserted += keyed ? 0 : changed;
    progress_.Add(n);
    sqlite3_reset(raw);
  }
  // A trigger that ignores a row (RAISE(IGNORE)) lets its statement succeed.
  if (!keyed) QorStoreFrame::CheckWritten(changes.table, count, static_cast<int64_t>(inserted));
}

// A broken unique key names its columns ("UNIQUE constraint failed:
// BF_Norm.book_ID, BF_Norm.ID"); the insert that broke it has rolled the
// save back already. The key is named after the failure, which costs the
// rows that succeed nothing: first the rows of the failed statement are
// looked for in the table, then, if none is there, the rows saved before
// them are searched for the key they share.
void QorSqliteEngine::FailStatement(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                                    size_t first, size_t count) {
  const QString reason = QorStoreFrame::Saving(changes.table) + QStringLiteral(": ") + Reason(db_, busyTimeout_);
  const int code = sqlite3_extended_errcode(db_);
  const bool refused = (code & 0xff) == SQLITE_CONSTRAINT;
  if (batch.kind != QorChangeBatch::Kind::Insert || !refused) Throw(FactsOf(db_), reason);
  if (code != SQLITE_CONSTRAINT_UNIQUE && code != SQLITE_CONSTRAINT_PRIMARYKEY) {
    // A trigger's or another constraint's refusal: named with its record.
    TqorErrorFacts facts = FactsOf(db_);
    facts.table = changes.table;
    const std::optional<QorKeyNote> note = FindRefused(changes, batch, table, first, count);
    if (!note) Throw(std::move(facts), reason);
    facts.key = note->key;
    Throw(std::move(facts), reason + note->Text());
  }
  const QString said = QString::fromUtf8(sqlite3_errmsg(db_));
  TqorErrorFacts facts = FactsOf(code, said);
  facts.table = changes.table;
  std::optional<QorKeyNote> note;
  try {
    note = FindClash(changes, batch, table, said, first, first + count);
  } catch (const TqorError&) {
    // The reason stays the broken key's, told without the key.
  }
  throw QorStoreFrame::KeyClash(reason, std::move(facts), note);
}

std::optional<QorKeyNote> QorSqliteEngine::FindRefused(const QorChangeSet& changes, const QorChangeBatch& batch,
                                                       const QString& table, size_t first, size_t count) {
  if (changes.keyColumn < 0) return std::nullopt;
  const QorColumn& keys = changes.rows->Column(changes.keyColumn);
  const auto record = [&](size_t i) {
    return QorKeyNote{QorKeyNote::Kind::Record, QString::fromUtf8(keys.TextFormAt(batch.rows[i]))};
  };
  if (count == 1) return record(first);
  // A trigger's refusal undid its statement alone; a constraint's took the
  // save's transaction with it (OR ROLLBACK): the rows are tried again in a
  // savepoint, or in a transaction of their own.
  const bool own = sqlite3_get_autocommit(&Handle()) != 0;
  if (sqlite3_exec(&Handle(), own ? "BEGIN" : "SAVEPOINT kormil_refused", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::nullopt;
  std::optional<QorKeyNote> found;
  try {
    std::vector<BoundColumn> columns;
    for (const int column : batch.columns) columns.push_back(BindingOf(changes.rows->Column(column)));
    CellBinder binder(columns.size());
    CellWindow window(columns);
    window.Fill(batch.rows, first, count);
    const Statement one = Prepare(StatementText(changes, batch, table, 1), changes.table);
    for (size_t i = first; i < first + count && !found; ++i) {
      for (size_t c = 0; c < columns.size(); ++c)
        binder.Bind(one.get(), static_cast<int>(c) + 1, columns[c].binding, window.Cell(c, i));
      if (sqlite3_step(one.get()) != SQLITE_DONE) found = record(i);
      sqlite3_reset(one.get());
    }
  } catch (const TqorError&) {
    // The record stays unnamed.
  }
  if (sqlite3_get_autocommit(&Handle()) == 0)
    sqlite3_exec(&Handle(), own ? "ROLLBACK" : "ROLLBACK TO kormil_refused; RELEASE kormil_refused", nullptr, nullptr,
                 nullptr);
  return found;
}

std::optional<QorKeyNote> QorSqliteEngine::FindClash(const QorChangeSet& changes, const QorChangeBatch& batch,
                                                     const QString& table, const QString& said, size_t first,
                                                     size_t end) {
  const QorRowSet& rows = *changes.rows;
  const qsizetype listed = said.indexOf(QLatin1String(" failed: "));
  if (listed < 0) return std::nullopt;
  std::vector<BoundColumn> key;
  QStringList conditions;
  for (const QString& part : said.mid(listed + 9).split(QStringLiteral(", "))) {
    const qsizetype dot = part.indexOf(QLatin1Char('.'));
    const int column = dot < 0 ? -1 : rows.IndexOf(part.mid(dot + 1));
    // A key column the insert left to its default cannot be told.
    if (column < 0 || std::find(batch.columns.begin(), batch.columns.end(), column) == batch.columns.end())
      return std::nullopt;
    key.push_back(BindingOf(rows.Column(column)));
    conditions << Quote(rows.Column(column).Name()) + QStringLiteral(" = ?");
  }
  const auto keyText = [&](uint32_t row) {
    QStringList values;
    for (const BoundColumn& column : key) values << QString::fromUtf8(column.cells->TextFormAt(row));
    return values.join(QStringLiteral(", "));
  };

  Statement lookup = Prepare(
      QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1").arg(table, conditions.join(QStringLiteral(" AND "))),
      changes.table);
  CellBinder binder(key.size());
  for (size_t i = first; i < end; ++i) {
    for (size_t c = 0; c < key.size(); ++c)
      binder.Bind(lookup.get(), static_cast<int>(c + 1), key[c].binding, CellOf(key[c], batch.rows[i]));
    const int rc = sqlite3_step(lookup.get());
    if (rc == SQLITE_ROW) return QorKeyNote{QorKeyNote::Kind::InTable, keyText(batch.rows[i])};
    if (rc != SQLITE_DONE) return std::nullopt;
    sqlite3_reset(lookup.get());
  }
  // Keys with a null never clash.
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < end; ++i) {
    const uint32_t row = batch.rows[i];
    std::string cells;
    bool null = false;
    for (const BoundColumn& column : key) {
      null = null || column.cells->IsNull(row);
      const QByteArray text = column.cells->TextFormAt(row);
      cells += std::to_string(text.size()) + ':' + text.toStdString();
    }
    if (!null && !seen.insert(std::move(cells)).second) return QorKeyNote{QorKeyNote::Kind::TwiceInSave, keyText(row)};
  }
  return std::nullopt;
}

// The rows were read by a query; where its columns tell which table they
// came from, it must be the table they are stored into.
void QorSqliteEngine::CheckOrigin(const QorChangeSet& changes, const Resolved& target) const {
  const QString expected = QorSqliteLoad::OriginOf(target.schema, target.name);
  for (const int column : changes.UsedColumns()) {
    const QString origin = changes.rows->ColumnOrigin(column);
    if (origin.isEmpty() || origin == expected) continue;
    throw TqorError(QStringLiteral("Сохранение в %1: строки прочитаны из таблицы %2, а сохраняться должны в %3.%4; "
                                   "ничего не записано")
                        .arg(changes.table, origin.mid(7), target.schema, target.name));
  }
}

void QorSqliteEngine::Store(const QorChangeSet& changes) {
  ClearUpperVectorState();
  if (changes.Empty()) return;
  const Resolved resolved = ResolveTable(changes.table);
  CheckOrigin(changes, resolved);
  const QString table = Quote(resolved.schema) + QLatin1Char('.') + Quote(resolved.name);
  const QString saving = QorStoreFrame::Saving(changes.table);
  QorStoreFrame::Steps steps;
  steps.begin = [&] { BeginStore(saving); };
  steps.deleteReplaced = [&] { DeleteReplaced(changes, table, saving); };
  steps.storeBatch = [&](const QorChangeBatch& batch) { StoreBatch(changes, batch, table); };
  steps.keep = [&] { KeepStore(saving); };
  steps.undo = [&] { UndoStore(); };
  QorStoreFrame(std::move(steps)).Run(changes, progress_);
}

void QorSqliteEngine::DeleteReplaced(const QorChangeSet& changes, const QString& table, const QString& saving) {
  if (changes.scopeColumn < 0) return Exec(QStringLiteral("DELETE FROM ") + table, saving);
  const Statement statement =
      Prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, Quote(changes.rows->Column(changes.scopeColumn).Name())),
              changes.table);
  const QByteArray value = changes.scopeValue.toUtf8();
  sqlite3_bind_text(statement.get(), 1, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(statement.get());
  progress_.WaitEnds();
  if (rc != SQLITE_DONE) Fail(saving);
}

// ---- Transactions -----------------------------------------------------------------

void QorSqliteEngine::Exec(const QString& sql, const QString& what) {
  const int rc = sqlite3_exec(&Handle(), sql.toUtf8().constData(), nullptr, nullptr, nullptr);
  progress_.WaitEnds();
  if (rc != SQLITE_OK) Fail(what);
}

// A store takes the database's exclusive lock at once, so that it never
// waits halfway: with a rollback journal, writing pages out of a full
// cache and the commit need it, and each would wait for every reader
// again; it waits here, once, up to the busy limit. (With write-ahead
// logging it is the write lock alone, and readers never stand in its way.)
// Inside the command's transaction, which holds it already, a store is a
// savepoint.
//
// A failure that rolled the command's transaction back (a broken key, a full
// disk) leaves none to add to: a store then would be kept on its own, in a
// command that is to keep all of it or nothing, so it is refused.
void QorSqliteEngine::BeginStore(const QString& saving) {
  if (CommandLost())
    throw TqorError(saving + QStringLiteral(": транзакция команды уже прервана ошибкой базы данных, ничего из нее "
                                            "не сохраняется"));
  Exec(inCommand_ ? QStringLiteral("SAVEPOINT kormil_store") : QStringLiteral("BEGIN EXCLUSIVE"), saving);
}

void QorSqliteEngine::KeepStore(const QString& saving) {
  Exec(inCommand_ ? QStringLiteral("RELEASE kormil_store") : QStringLiteral("COMMIT"), saving);
}

// After some failures (a full disk, memory run out) SQLite has rolled the
// whole transaction back already; inside a command that loses the command's
// transaction, and the command can no longer be committed. The reason
// thrown stays the first one.
void QorSqliteEngine::UndoStore() {
  if (!inCommand_) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  if (sqlite3_get_autocommit(db_) != 0) {
    commandLost_ = true;
    return;
  }
  sqlite3_exec(db_, "ROLLBACK TO kormil_store", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "RELEASE kormil_store", nullptr, nullptr, nullptr);
}

void QorSqliteEngine::BeginCommand() {
  if (inCommand_) throw TqorError(QStringLiteral("Транзакция команды уже открыта"));
  // Like a store's, for the whole command: the one wait for other
  // connections is here, and none comes after.
  Exec(QStringLiteral("BEGIN EXCLUSIVE"), QStringLiteral("Начало транзакции"));
  inCommand_ = true;
  commandLost_ = false;
}

bool QorSqliteEngine::CommandLost() const {
  return inCommand_ && (db_ == nullptr || commandLost_ || sqlite3_get_autocommit(db_) != 0);
}

void QorSqliteEngine::EndCommand(bool commit) {
  if (!inCommand_) return;
  inCommand_ = false;
  const bool open = db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
  if (!commit || commandLost_ || !open) {
    if (open) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (commit)
      throw TqorError(QStringLiteral("Подтверждение транзакции: транзакция была прервана ошибкой базы данных, "
                                     "ничего не сохранено"));
    return;
  }
  const int committed = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  progress_.WaitEnds();
  if (committed == SQLITE_OK) return;
  TqorErrorFacts facts = FactsOf(db_);
  const QString reason = Reason(db_, busyTimeout_);
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  Throw(std::move(facts), QStringLiteral("Подтверждение транзакции: ") + reason + QStringLiteral("; ничего не сохранено"));
}

// ---- Backup -----------------------------------------------------------------------

QString QorSqliteEngine::DatabaseFile() const { return path_; }

// A database in memory, or a temporary one, is this connection's alone.
std::unique_ptr<TqorEngine> QorSqliteEngine::Reader() const {
  if (db_ == nullptr || path_.isEmpty() || path_ == QLatin1String(":memory:") || !ThreadsRunSideBySide())
    return nullptr;
  auto reader = std::make_unique<QorSqliteEngine>(path_);
  reader->SetBusyTimeout(busyTimeout_);
  try {
    reader->Connect();
  } catch (const TqorError&) {
    return nullptr;
  }
  return reader;
}

// The online backup copies the database page by page as this connection
// sees it, into an empty or new file. The copy keeps no journal: a copy
// broken off is never used (the caller gives it its name only when whole),
// so there is nothing to roll back, and a kill leaves no journal beside it.
void QorSqliteEngine::BackUpTo(const QString& path) {
  const auto waited = qScopeGuard([&] { progress_.WaitEnds(); });
  QorSqliteBackUp(Handle(), path, busyTimeout_);
}
