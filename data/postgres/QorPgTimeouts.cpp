/*
 * Turns the SQLSTATE of a failed statement into a Russian explanation that names the server limit
 * behind it and how to lift that limit. Set records limits by their PostgreSQL parameter names,
 * and Reason later picks a text by code, filling it from the recorded limits and role. Limits and
 * role should therefore be recorded before a reason is asked for; until then the texts fall back
 * to bare parameter names and a placeholder role.
 */
#include "data/postgres/QorPgTimeouts.h"

#include "data/qor/QorLockLimit.h"
#include "data/qor/QorSql.h"

#include <cstring>

namespace {

constexpr char kStatementTimeout[] = "statement_timeout";
constexpr char kIdleInTransaction[] = "idle_in_transaction_session_timeout";
constexpr char kIdleSession[] = "idle_session_timeout";

// A null SQLSTATE matches no code, so Reason gives nullopt for it.
bool Is(const char* sqlstate, const char* code) { return sqlstate != nullptr && std::strcmp(sqlstate, code) == 0; }

}  // namespace

// Names other than these three are ignored, and a limit never set keeps its initial -1.
void QorPgTimeouts::Set(const QString& name, int milliseconds) {
  if (name == QLatin1String(kStatementTimeout)) statement_ = milliseconds;
  if (name == QLatin1String(kIdleInTransaction)) idleInTransaction_ = milliseconds;
  if (name == QLatin1String(kIdleSession)) idleSession_ = milliseconds;
}

// 57014 is left out because it cancels only the statement and leaves the session open.
bool QorPgTimeouts::EndsTheSession(const char* sqlstate) { return Is(sqlstate, "25P03") || Is(sqlstate, "57P05"); }

// "statement_timeout (30 с)", or the name alone when the limit is not known.
QString QorPgTimeouts::Limit(const QString& name, int milliseconds) const {
  // Covers both 0 (no limit) and -1 (not known): neither is a duration to show.
  if (milliseconds <= 0) return name;
  return QStringLiteral("%1 (%2 с)").arg(name, QorLockLimit::Seconds(milliseconds));
}

QString QorPgTimeouts::RaiseIt(const QString& name) const {
  const QString role = role_.isEmpty() ? QStringLiteral("имя_пользователя") : QorSql::QuoteIdentifier(role_);
  // Both values go in by one arg call, so a "%1" inside a role name is not replaced in turn.
  return QStringLiteral("увеличьте %1 для пользователя %2, под которым идет перенос (ALTER ROLE %2 SET %1 = 0 "
                        "снимает ограничение)")
      .arg(name, role);
}

std::optional<QString> QorPgTimeouts::Reason(const char* sqlstate, const QString& serverWords) const {
  QString reason;
  if (Is(sqlstate, "57014")) {
    // An unknown limit (-1) also counts as a timeout here; only a known 0 rules statement_timeout
    // out.
    if (statement_ != 0) {
      reason = QStringLiteral("сервер базы данных прервал запрос, который шел дольше, чем позволяет параметр сервера "
                              "%1; %2, или выполните перенос, когда сервер менее загружен")
                   .arg(Limit(QLatin1String(kStatementTimeout), statement_), RaiseIt(QLatin1String(kStatementTimeout)));
    } else {
      reason = QStringLiteral("запрос отменен на сервере базы данных другим сеансом или администратором "
                              "(pg_cancel_backend); выясните, кто прервал перенос, и повторите его");
    }
  } else if (Is(sqlstate, "25P03")) {
    reason = QStringLiteral("сервер базы данных закрыл соединение: транзакция переноса ждала следующего запроса, пока "
                            "программа обрабатывала данные, дольше, чем позволяет параметр сервера %1; %2 и "
                            "повторите перенос")
                 .arg(Limit(QLatin1String(kIdleInTransaction), idleInTransaction_),
                      RaiseIt(QLatin1String(kIdleInTransaction)));
  } else if (Is(sqlstate, "57P05")) {
    reason = QStringLiteral("сервер базы данных закрыл соединение: оно простояло без запросов, пока программа "
                            "обрабатывала данные, дольше, чем позволяет параметр сервера %1; %2 и повторите перенос")
                 .arg(Limit(QLatin1String(kIdleSession), idleSession_), RaiseIt(QLatin1String(kIdleSession)));
  } else {
    return std::nullopt;
  }
  // Line breaks and runs of spaces become single spaces, and blank words add no empty parentheses.
  const QString words = serverWords.simplified();
  return words.isEmpty() ? reason : reason + QStringLiteral(" (") + words + QLatin1Char(')');
}
