/*
 * Reads a layout's SQL from the embedded Qt resources and reduces it in stages: SchemaTables works
 * on the result of SchemaStatements, which works on that of SchemaSql. Nothing is cached, so each
 * call opens and splits the text again, and a resource that cannot be opened throws through all
 * three.
 */
#include "schema/SchemaSql.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

// Q_INIT_RESOURCE must be used outside any namespace. Calling it also makes
// the linker keep the resource object of this static library.
static void InitSchemaResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(schema);
    return true;
  }();
  (void)done;
}

QString SchemaSql(SchemaLayout layout) {
  InitSchemaResources();
  const QString name = layout == SchemaLayout::EarlierRelease
                           ? QStringLiteral(":/schema/earlier_release.sql")
                           : QStringLiteral(":/schema/current_release.sql");
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("schema resource missing: " + name.toStdString());
  return QString::fromUtf8(file.readAll());
}

QStringList SchemaStatements(SchemaLayout layout) {
  QString text;
  const QStringList lines = SchemaSql(layout).split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    // Comment lines go before the split at ';', so a semicolon inside one cannot cut a statement
    // in two.
    if (line.trimmed().startsWith(QLatin1String("--"))) continue;
    text += line;
    text += QLatin1Char('\n');
  }
  QStringList statements;
  for (const QString& part : text.split(QLatin1Char(';'))) {
    const QString statement = part.trimmed();
    if (!statement.isEmpty()) statements << statement;
  }
  return statements;
}

QStringList SchemaTables(SchemaLayout layout) {
  // The anchor works because SchemaStatements delivers trimmed statements without leading comment
  // lines.
  static const QRegularExpression create(QStringLiteral("^CREATE\\s+TABLE\\s+(\\w+)"),
                                         QRegularExpression::CaseInsensitiveOption);
  QStringList tables;
  for (const QString& statement : SchemaStatements(layout)) {
    const QRegularExpressionMatch match = create.match(statement);
    if (match.hasMatch()) tables << match.captured(1);
  }
  return tables;
}
