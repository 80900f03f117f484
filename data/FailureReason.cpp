/*
 * Turns a caught exception into words for the user; a TqorError supplies its own message, while
 * running out of memory is told through what the program was doing.
 */
#include "data/FailureReason.h"

#include "data/RussianReason.h"
#include "data/qor/TqorError.h"

#include <new>

QString FailureReason(const std::exception& error, const QString& doing) {
  if (const auto* reason = dynamic_cast<const TqorError*>(&error)) return reason->Message();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
    return QStringLiteral("не хватило памяти для %1: закройте другие программы или перенесите данные на компьютере с "
                          "большим объемом памяти и повторите перенос")
        .arg(doing);
  return QString::fromUtf8(error.what());
}

QString RussianFailureReason(const std::exception& error, const QString& doing) {
  // Passed whole, since the typed overload chooses by the error's kind, which the message text
  // alone lacks.
  if (const auto* typed = dynamic_cast<const TqorError*>(&error)) return RussianReason(*typed);
  return RussianReason(FailureReason(error, doing));
}
