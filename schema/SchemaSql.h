#pragma once

#include <QString>
#include <QStringList>

// The two table layouts of the fixed-assets module, as plain CREATE TABLE
// statements that SQLite, PostgreSQL and the SQLite ODBC driver all accept.
// The texts are the files schema/earlier_release.sql and
// schema/current_release.sql, embedded as Qt resources.
enum class SchemaLayout {
  EarlierRelease,  // Param, BASFUND, BASFSUM, INFONA, INFONAG, Classgroups,
                   // Groups, Classsubgroups, Codes
  CurrentRelease   // BF_O, BF_Norm, BF_W, BF_H, BF_S
};

// The whole file text of the layout, comments included.
QString SchemaSql(SchemaLayout layout);

// The layout split into single statements: comment lines ("--") removed,
// split at ';', trimmed, without the ';' and without empty statements.
QStringList SchemaStatements(SchemaLayout layout);

// The table names of the layout in the order the file creates them.
QStringList SchemaTables(SchemaLayout layout);
