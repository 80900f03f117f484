#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

const QString kDatabaseOption = QStringLiteral("database");
const QString kHelpOption = QStringLiteral("help");

}  // namespace

CommandLine::CommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption database(kDatabaseOption, QString(), QStringLiteral("DB"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), kHelpOption});
  parser.addOption(database);
  parser.addOption(help);
  if (!parser.parse(arguments)) {
    error_ = parser.errorText();
    return;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error_ = QStringLiteral("Лишний аргумент: %1").arg(parser.positionalArguments().constFirst());
    return;
  }
  if (parser.values(database).size() > 1) {
    error_ = QStringLiteral("Параметр --database задан несколько раз.");
    return;
  }
  help_ = parser.isSet(help);
  database_ = parser.value(database);
  if (parser.isSet(database) && database_.isEmpty()) {
    error_ = QStringLiteral("После --database не указана база данных.");
  }
}

QString CommandLine::Usage() {
  return QStringLiteral(
      "Использование: kormil [--database DB]\n"
      "\n"
      "Переносит данные учета основных фондов из таблиц прежней версии\n"
      "в таблицы текущей версии той же базы данных.\n"
      "\n"
      "  --database DB  база данных: путь к файлу SQLite,\n"
      "                 postgresql://пользователь@сервер:порт/база или\n"
      "                 odbc: с именем источника данных или строкой подключения ODBC.\n"
      "                 Без этого параметра файл SQLite выбирается в диалоге\n"
      "                 при выполнении команды.\n"
      "  -h, --help     эта справка.\n");
}
