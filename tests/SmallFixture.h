#pragma once

#include "tests/TestDatabases.h"

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <string>
#include <vector>

// A small earlier-release database that every transfer has rows from: two
// objects, U2 disposed in March 2001 with a card record of that month; two
// norms, one with a long code; one class group with two codes.

// A table created from its schema statement with one text replaced.
struct Alteration {
  QString table;
  QString from;
  QString to;
};

// Creates both layouts (with the alterations) and the fixture's rows.
void CreateFixture(TestDatabase& db, const std::vector<Alteration>& alterations = {});

// The six transfers' results, each as its sorted rows. The norms and the
// classification share BF_Norm and are told apart by their book; the fresh
// keys of groups and subgroups (and the code entries naming them) are left
// out, as they differ from run to run. A table that cannot be read is one
// row naming the failure.
extern const std::array<const char*, 6> kParts;
std::map<std::string, QStringList> Parts(TestDatabase& db);

// What a clean run of the fixture gives on an engine, worked out once.
const std::map<std::string, QStringList>& CompleteResult(TestEngineKind kind);
