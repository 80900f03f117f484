/*
 * Maps outcome codes to the messages shown for them, either standing alone or placed inside a
 * sentence.
 */
#include "transfer/TransferError.h"

QString TransferErrorText(int32_t error) {
  switch (error) {
    case teNoError: return QStringLiteral("No error");
    case teSourceOpen: return QStringLiteral("Не удалось открыть источник данных");
    case teTargetOpen: return QStringLiteral("Не удалось открыть приемник данных");
    case teRecord: return QStringLiteral("Ошибка переноса данных");
    case teApply: return QStringLiteral("Не удалось сохранить данные переноса");
    case teStopped: return QStringLiteral("Перенос прерван пользователем");
    default: return QStringLiteral("Unknown error");
  }
}

QString TransferErrorClause(int32_t error) {
  const QString text = TransferErrorText(error);
  // Lowers the first letter only, leaving the rest as it stands: "Ошибка переноса данных" becomes
  // "ошибка переноса данных".
  return text.left(1).toLower() + text.mid(1);
}
