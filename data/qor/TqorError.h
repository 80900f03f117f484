#pragma once

#include <QString>

#include <stdexcept>

// The one exception type of the dataset layer. Its text is the engine's or the
// layer's own reason; it never carries a password.
class TqorError : public std::runtime_error {
 public:
  explicit TqorError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}

  const QString& Message() const { return message_; }

 private:
  QString message_;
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
  using TqorError::TqorError;
};
