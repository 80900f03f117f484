#pragma once

// The test server's password checks: its role that must give a password,
// the addresses and environment the tests that need one use, and the guard
// that skips them on a server without that role (and fails them in CI).
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

// The test server's role that must give its password (scripts/pg-test-cluster.sh).
inline const QString kPasswordRole = QStringLiteral("kormil_password");
inline const QString kRightPassword = QStringLiteral("kormil-test-password");
inline const QString kWrongPassword = QStringLiteral("Wrong-7c2q");


// The test server's host and port, and its database.
inline std::optional<std::pair<QString, QString>> TestServer() {
  const QUrl url(qEnvironmentVariable("KORMIL_TEST_PG"));
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return std::make_pair(url.host() + ":" + QString::number(url.port(5432)), url.path().mid(1));
}

inline QString PasswordAddress() {
  const auto server = TestServer();
  return "postgresql://" + kPasswordRole + "@" + server->first + "/" + server->second;
}

// Sets or removes an environment variable while it lives.
class Environment {
 public:
  Environment(const char* name, std::optional<QString> value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    if (value)
      qputenv(name, value->toUtf8());
    else
      qunsetenv(name);
  }
  ~Environment() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

inline std::optional<TqorError> ConnectionFailure(const QString& address) {
  try {
    MakeEngine(address)->Connect();
  } catch (const TqorError& error) {
    return error;
  }
  return std::nullopt;
}

inline QString ConnectionError(const QString& address) {
  const std::optional<TqorError> error = ConnectionFailure(address);
  return error ? error->Message() : QString();
}

// Whether the test server asks kormil_password for its password: a cluster
// made before that role existed trusts it like every other.
inline bool ServerChecksPasswords() {
  const Environment noFile("PGPASSFILE", QStringLiteral("/nonexistent"));
  const Environment right("PGPASSWORD", kRightPassword);
  if (!ConnectionError(PasswordAddress()).isEmpty()) return false;
  const Environment wrong("PGPASSWORD", kWrongPassword);
  return !ConnectionError(PasswordAddress()).isEmpty();
}

#define REQUIRE_PASSWORD_SERVER()                                                        \
  do {                                                                                   \
    if (!TestServer() || !ServerChecksPasswords()) {                                     \
      const char* why =                                                                  \
          "the test server does not ask kormil_password for a password (a cluster made " \
          "before scripts/pg-test-cluster.sh created that role)";                        \
      if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << why;            \
      GTEST_SKIP() << why;                                                               \
    }                                                                                    \
  } while (0)
