/*
 * Turns an errno code into a Russian reason followed by the system's own words. Reason holds the
 * known codes, and an empty string from it means there is nothing to add.
 */
#include "transfer/SystemFailure.h"

#include <QtGlobal>

#include <cerrno>

namespace {

QString Reason(int code) {
  switch (code) {
    case ENOSPC:
#ifdef EDQUOT
    // Guarded because not every platform defines this code; a used-up quota reads the same as a
    // full disk.
    case EDQUOT:
#endif
      return QStringLiteral("на диске нет места");
    case EFBIG: return QStringLiteral("файл достиг наибольшего размера");
    case EROFS: return QStringLiteral("диск доступен только для чтения");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на доступ к файлу или к его папке");
    case ENOENT: return QStringLiteral("нет такого файла или папки");
    case ENOTDIR: return QStringLiteral("часть пути — не папка");
    case EISDIR: return QStringLiteral("это папка, а нужен файл");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя файла");
    case EEXIST: return QStringLiteral("файл с таким именем уже есть");
    default: return QString();
  }
}

}  // namespace

// With ENOSPC and the words "X" this gives "на диске нет места (X)"; with an unlisted code, just
// "X".
QString SystemFailure(int code, const QString& words) {
  const QString reason = Reason(code);
  if (reason.isEmpty()) return words;
  return reason + QStringLiteral(" (") + words + QLatin1Char(')');
}

QString SystemFailure(int code) { return SystemFailure(code, qt_error_string(code)); }
