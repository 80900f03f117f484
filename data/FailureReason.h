#pragma once

#include <QString>

#include <exception>

// Why an operation failed, in words for the user: the dataset layer's own
// reason, or, when memory ran out, what the program was doing then, never
// the library's name of the exception.
QString FailureReason(const std::exception& error, const QString& doing);
// The same reason as the user is told it (RussianReason): for a failure of
// the dataset layer chosen by its kind where the engine told one.
QString RussianFailureReason(const std::exception& error, const QString& doing);
