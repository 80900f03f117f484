#pragma once

#include "data/qor/TqorErrorKind.h"

#include <QString>

#include <stdexcept>
#include <utility>

// What an engine told of a failure besides its words, where it tells it.
struct TqorErrorFacts {
  TqorErrorKind kind = TqorErrorKind::Other;
  QString table;       // as the engine names it (PostgreSQL folds unquoted names)
  QString key;         // the values of the key that clashed, ", " between them
  bool keyTwiceInSave = false;  // the save itself held the key twice
  QString column;
  QString constraint;
  QString engineCode;  // SQLite's extended result code, or the SQLSTATE
  QString engineText;  // the engine's own words
  QString statement;   // the statement the engine's positions point into, where it tells one
  // A connection that failed to open: the server asked for a password and
  // none was given (the engine's client library tells it by its own state).
  bool passwordMissing = false;
};

// The one exception type of the dataset layer. Its message is the engine's
// or the layer's own reason; it never carries a password. An engine's
// failure carries its kind and what else the engine told by code; what to
// tell the user is chosen by the kind (RussianReason), never by the words.
class TqorError : public std::runtime_error {
 public:
  explicit TqorError(const QString& message, TqorErrorFacts facts = {})
      : std::runtime_error(message.toStdString()), message_(message), facts_(std::move(facts)) {}

  const QString& Message() const { return message_; }
  TqorErrorKind Kind() const { return facts_.kind; }
  const TqorErrorFacts& Facts() const { return facts_; }

 private:
  QString message_;
  TqorErrorFacts facts_;
};

// A value that cannot be read in the asked form (a text that is not UTF-8,
// binary data, a date the program cannot represent, a number that is no
// number): its record fails, not the whole table.
class TqorValueError : public TqorError {
 public:
  using TqorError::TqorError;
};

// A lock that another program or session held for longer than the engine
// waits for one: the statement that waited did nothing, and the save it was
// a part of is undone.
class TqorLockError : public TqorError {
 public:
  explicit TqorLockError(const QString& message, TqorErrorFacts facts = {}) : TqorError(message, Busy(std::move(facts))) {}

 private:
  static TqorErrorFacts Busy(TqorErrorFacts facts) {
    facts.kind = TqorErrorKind::Busy;
    return facts;
  }
};
