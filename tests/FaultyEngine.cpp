/*
 * Puts one planned failure in front of a real engine, so that what a command does after it can be
 * watched. Selects, saves, schema reads and transaction steps are written to the journal first,
 * then put to Count, and then either handed on to real_ or failed with the exception type that
 * suits the failure. inCommand_ follows the transaction opened through BeginCommand. lost_ is
 * never cleared once set, so after a lost connection a test needs a new object to go on.
 */
#include "tests/FaultyEngine.h"

#include "data/qor/TqorError.h"

#include <QRegularExpression>

#include <utility>

namespace {

// What failed, placed before the reason. kSaving ends in a blank because the table name follows
// it, as in "Сохранение в BF_O: " and then the reason.
const QString kSaving = QStringLiteral("Сохранение в ");
const QString kQuery = QStringLiteral("Ошибка в запросе");
const QString kSchema = QStringLiteral("Чтение схемы");
const QString kBegin = QStringLiteral("Начало транзакции");
const QString kCommit = QStringLiteral("Подтверждение транзакции");

}  // namespace

QString FaultyEngine::Reason(Failure failure) {
  switch (failure) {
    case Failure::Statement:
      return QStringLiteral("сбой ввода-вывода, заданный тестом");
    case Failure::Busy:
      return QStringLiteral("база данных занята другой программой (блокировка, заданная тестом)");
    case Failure::ConnectionLost:
      return QStringLiteral("связь с сервером базы данных потеряна (обрыв, заданный тестом)");
  }
  return QString();
}

// The real engine tells its progress, and its waits, to its own listeners:
// they are handed on to the ones the command sets here, and it asks the
// command's stop check set here.
FaultyEngine::FaultyEngine(std::unique_ptr<TqorEngine> real) : real_(std::move(real)) {
  // The listeners are set on the real engine's own progress object and capture this, so the
  // wrapper has to stay at one address while real_ can still report.
  QorProgress& progress = real_->Progress();
  progress.SetListener([this](uint64_t done, uint64_t total) {
    progress_.Start(total);
    progress_.Add(done);
    progress_.Finish();
  });
  progress.SetSortListener([this](bool sorting, uint64_t rows) {
    if (sorting)
      progress_.SortBegins(rows);
    else
      progress_.SortEnds();
  });
  progress.SetWaitListener([this](const QString& waitingFor) {
    if (waitingFor.isEmpty())
      progress_.WaitEnds();
    else
      progress_.WaitBegins(waitingFor);
  });
  // The command's stop reaches the real engine's loads and saves.
  progress.SetStopCheck([this] { return progress_.StopAsked(); });
}

FaultyEngine::~FaultyEngine() = default;

// A call passes the filters for kind and table before it raises counted_, and only the call that
// brings it exactly to nth is struck. With call Store, table BF_O and nth 2, a save into BF_H is
// not counted, the first save into BF_O makes 1, the second makes 2 and fails, and the third makes
// 3 and passes.
std::optional<FaultyEngine::Failure> FaultyEngine::Count(Call kind, const QString& named, std::optional<Call> also) {
  // Asked before anything else, so calls after the loss fail without raising struck_, which counts
  // the armed fault alone.
  if (lost_) return Failure::ConnectionLost;
  if (!fault_) return std::nullopt;
  const Call counted = fault_->call;
  if (counted != Call::Any && counted != kind && (!also || counted != *also)) return std::nullopt;
  if (!fault_->table.isEmpty() && !Names(named)) return std::nullopt;
  if (++counted_ != fault_->nth) return std::nullopt;
  ++struck_;
  return fault_->failure;
}

// The table name must stand as a whole word: BF_O is found in FROM "BF_O" but not in BF_Old.
// Escaping it keeps its characters from being read as pattern signs. An empty text never matches,
// so a fault that names a table passes over the calls that give no name, such as Begin.
bool FaultyEngine::Names(const QString& text) const {
  const QRegularExpression word(QStringLiteral("(^|[^A-Za-z0-9_])%1($|[^A-Za-z0-9_])")
                                    .arg(QRegularExpression::escape(fault_->table)),
                                QRegularExpression::CaseInsensitiveOption);
  return word.match(text).hasMatch();
}

// The server drops a lost connection's session with its transaction: the
// real engine's transaction is rolled back and its connection closed.
void FaultyEngine::Fail(Failure failure, const QString& what) {
  const QString message = what + QStringLiteral(": ") + Reason(failure);
  switch (failure) {
    case Failure::Statement:
      throw TqorError(message);
    case Failure::Busy:
      throw TqorLockError(message);
    case Failure::ConnectionLost: {
      TqorErrorFacts facts;
      facts.kind = TqorErrorKind::ConnectionLost;
      // Only the first loss touches the real engine. Later calls come here with lost_ already set
      // and just throw the same kind of error.
      if (!lost_) {
        lost_ = true;
        if (real_->InCommand()) real_->EndCommand(false);
        real_->Disconnect();
      }
      throw TqorError(message, facts);
    }
  }
  throw TqorError(message);
}

// Neither recorded nor counted. Disconnecting and connecting again does not bring a lost
// connection back.
void FaultyEngine::Connect() {
  if (lost_) Fail(Failure::ConnectionLost, Description());
  real_->Connect();
}

void FaultyEngine::Disconnect() {
  inCommand_ = false;
  real_->Disconnect();
}

void FaultyEngine::Select(const QString& sql, QorRowSet& rows) {
  // Recorded before the fault is looked for, so the journal also holds the call that failed.
  Record(QStringLiteral("Select ") + sql.simplified());
  if (const std::optional<Failure> failure = Count(Call::Select, sql)) Fail(*failure, kQuery);
  real_->Select(sql, rows);
}

// A save's own commit that fails has written all of the save first, and
// the database then undoes it: the real engine stores it inside a
// transaction of its own that is rolled back.
void FaultyEngine::Store(const QorChangeSet& changes) {
  Record(QStringLiteral("Store ") + changes.table);
  // Outside a command the save commits itself, so it counts for a Commit fault as well as for a
  // Store fault. Inside one, a Commit fault waits for EndCommand.
  const bool commits = !inCommand_;
  const bool wasLost = lost_;
  const std::optional<Failure> failure =
      Count(Call::Store, changes.table, commits ? std::optional<Call>(Call::Commit) : std::nullopt);
  if (!failure) return real_->Store(changes);
  // A fault armed on Store or Any strikes before anything is written, and a connection lost
  // earlier leaves nothing to write to. Only a fault armed on Commit goes on to the save that is
  // undone.
  if (wasLost || !AtCommit()) Fail(*failure, kSaving + changes.table);
  real_->BeginCommand();
  try {
    real_->Store(changes);
  } catch (...) {
    real_->EndCommand(false);
    throw;
  }
  // A lost connection is left to Fail, which finds lost_ still false and the transaction still
  // open, rolls it back and disconnects.
  if (*failure != Failure::ConnectionLost) real_->EndCommand(false);
  Fail(*failure, kSaving + changes.table);
}

std::optional<bool> FaultyEngine::KeyIsUnique(const QString& table, const QStringList& columns) {
  Record(QStringLiteral("KeyIsUnique ") + table);
  // Passed as Any, so a fault armed on Select, Store or Commit neither strikes nor counts schema
  // reads.
  if (const std::optional<Failure> failure = Count(Call::Any, table)) Fail(*failure, kSchema);
  return real_->KeyIsUnique(table, columns);
}

QStringList FaultyEngine::QueryColumns(const QString& sql) {
  Record(QStringLiteral("QueryColumns ") + sql.simplified());
  if (const std::optional<Failure> failure = Count(Call::Any, sql)) Fail(*failure, kQuery);
  return real_->QueryColumns(sql);
}

std::optional<QStringList> FaultyEngine::TableColumns(const QString& table) {
  Record(QStringLiteral("TableColumns ") + table);
  if (const std::optional<Failure> failure = Count(Call::Any, table)) Fail(*failure, kSchema);
  return real_->TableColumns(table);
}

std::vector<TqorEngine::ColumnType> FaultyEngine::CoarseDateTimeColumns(const QString& table,
                                                                        const QStringList& columns) {
  Record(QStringLiteral("CoarseDateTimeColumns ") + table);
  if (const std::optional<Failure> failure = Count(Call::Any, table)) Fail(*failure, kSchema);
  return real_->CoarseDateTimeColumns(table, columns);
}

void FaultyEngine::BeginCommand() {
  Record(QStringLiteral("Begin"));
  if (const std::optional<Failure> failure = Count(Call::Any, QString())) Fail(*failure, kBegin);
  real_->BeginCommand();
  // Set only after the real engine has begun; if the start fails, EndCommand finds no command and
  // returns at once.
  inCommand_ = true;
}

// A commit that fails keeps nothing: the real engine's transaction is
// rolled back, or went with the connection.
void FaultyEngine::EndCommand(bool commit) {
  if (!inCommand_) return;
  // Cleared before the outcome is known, so a rollback called after a failed commit does nothing
  // and adds no journal entry.
  inCommand_ = false;
  Record(commit ? QStringLiteral("Commit") : QStringLiteral("Rollback"));
  if (!commit) {
    // After a loss, Fail has already ended the real transaction.
    if (!lost_) real_->EndCommand(false);
    return;
  }
  const std::optional<Failure> failure = Count(Call::Commit, QString());
  if (!failure) return real_->EndCommand(true);
  if (*failure != Failure::ConnectionLost) {
    // The real transaction is ended before the throw, since the caller's next EndCommand would no
    // longer reach it.
    real_->EndCommand(false);
    const QString message = kCommit + QStringLiteral(": ") + Reason(*failure) + QStringLiteral("; ничего не сохранено");
    if (*failure == Failure::Busy) throw TqorLockError(message);
    throw TqorError(message);
  }
  Fail(*failure, kCommit);
}

void FaultyEngine::BackUpTo(const QString& path) {
  Record(QStringLiteral("BackUpTo ") + path);
  if (const std::optional<Failure> failure = Count(Call::Any, QString())) Fail(*failure, QStringLiteral("Резервная копия ") + path);
  real_->BackUpTo(path);
}
