#pragma once

#include <QString>

#include <optional>

// The limits a PostgreSQL server sets on a session's statements and on its
// idle time, as the session had them when it was opened (the server's
// configuration, the role's or the database's settings, PGOPTIONS), and
// the reason a statement fails with when the server ends it or its
// session by one of them. The reason is found by the error's SQLSTATE:
//   - 57014 (query_canceled): the statement ran longer than
//     statement_timeout, or, where there is none, another session or an
//     administrator cancelled it;
//   - 25P03 (idle_in_transaction_session_timeout) and 57P05
//     (idle_session_timeout): the server closed the connection, which
//     had sent no statement for longer than the limit while the program
//     worked on its data; the transaction is gone with it.
// Each reason says what to do about it, and ends with the server's own
// words in parentheses for the administrator.
class QorPgTimeouts {
 public:
  // The limits in milliseconds, 0 for none; the role the session runs as.
  void Set(const QString& name, int milliseconds);
  void SetRole(const QString& role) { role_ = role; }

  // Why the server ended a statement or the session, for an SQLSTATE it
  // gives for a limit of its own; none for any other.
  std::optional<QString> Reason(const char* sqlstate, const QString& serverWords) const;
  // Whether that SQLSTATE ends the session: the server closed the
  // connection before the statement ran, so that it did nothing.
  static bool EndsTheSession(const char* sqlstate);

 private:
  // The advice to raise a limit for the role, or to lift it.
  QString RaiseIt(const QString& name) const;
  QString Limit(const QString& name, int milliseconds) const;

  int statement_ = -1;  // -1: not known
  int idleInTransaction_ = -1;
  int idleSession_ = -1;
  QString role_;
};
