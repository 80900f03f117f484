#include "data/odbc/QorOdbcState.h"

#include <array>
#include <utility>

TqorErrorKind QorOdbcKind(const QString& sqlstate) {
  static const std::array<std::pair<const char*, TqorErrorKind>, 17> kStates{{
      {"42S02", TqorErrorKind::MissingTable},   // base table or view not found
      {"42S22", TqorErrorKind::MissingColumn},  // column not found
      {"28000", TqorErrorKind::Authentication},
      {"08001", TqorErrorKind::Unreachable},     // client unable to establish connection
      {"08004", TqorErrorKind::Unreachable},     // server rejected the connection
      {"IM002", TqorErrorKind::Unreachable},     // data source name not found
      {"08S01", TqorErrorKind::ConnectionLost},  // communication link failure
      {"08003", TqorErrorKind::ConnectionLost},  // connection not open
      {"HYT00", TqorErrorKind::Timeout},
      {"HYT01", TqorErrorKind::Timeout},
      {"HY001", TqorErrorKind::OutOfMemory},
      {"HY013", TqorErrorKind::OutOfMemory},
      {"40001", TqorErrorKind::Busy},  // serialization failure, a lock's deadlock
      // The same of drivers that still give ODBC 2's states.
      {"S0002", TqorErrorKind::MissingTable},
      {"S0022", TqorErrorKind::MissingColumn},
      {"S1001", TqorErrorKind::OutOfMemory},
      {"S1T00", TqorErrorKind::Timeout},
  }};
  for (const auto& [state, kind] : kStates)
    if (sqlstate == QLatin1String(state)) return kind;
  if (sqlstate.startsWith(QLatin1String("23"))) return TqorErrorKind::Constraint;
  return TqorErrorKind::Other;
}
