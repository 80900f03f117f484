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
