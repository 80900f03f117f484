#pragma once

#include <QString>

#include <exception>

// Why an operation failed, in words for the user: the dataset layer's own
// reason, or, when memory ran out, what the program was doing then, never
// the library's name of the exception.
QString FailureReason(const std::exception& error, const QString& doing);
