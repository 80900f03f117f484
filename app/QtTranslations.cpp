/*
 * Loads the qtbase_ru catalogue and installs it; until both steps succeed a unique_ptr holds the
 * translator and deletes it on failure.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

QTranslator* InstallQtTranslations(QCoreApplication& application, const QString& folder) {
  auto translator = std::make_unique<QTranslator>(&application);
  if (!translator->load(QStringLiteral("qtbase_ru"), folder) || !QCoreApplication::installTranslator(translator.get()))
    return nullptr;
  return translator.release();
}
