#pragma once

#include <QString>

// How long an engine waits for a lock that another program or session holds
// before it gives up on the statement: 5 s, or the milliseconds that the
// environment variable KORMIL_LOCK_TIMEOUT_MS gives (a whole number from 1
// to 3600000; any other value is not taken). SQLite's busy wait and
// PostgreSQL's lock_timeout both take it.
namespace QorLockLimit {

int Milliseconds();

// The limit as the reasons tell it, in seconds: "5", "0.3".
QString Seconds(int milliseconds);

}  // namespace QorLockLimit
