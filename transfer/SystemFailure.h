#pragma once

#include <QString>

// Why a file operation failed, in words for the user, told by the system's
// code of it (errno), with the system's own words after it in parentheses
// for the administrator; just the system's words for a code it does not
// know, or for code 0 (the system gave none).
QString SystemFailure(int code, const QString& words);
// The same with the system's words for the code.
QString SystemFailure(int code);
