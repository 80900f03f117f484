#pragma once

#include <QLibraryInfo>
#include <QString>

class QCoreApplication;
class QTranslator;

// Qt's own texts in Russian, such as those of the file dialog and of the
// standard buttons, from the translations installed with Qt (on Debian the
// package qt6-translations-l10n). The translator belongs to the application.
// Without the translations nothing is installed and Qt keeps its English
// texts: null then.
QTranslator* InstallQtTranslations(QCoreApplication& application,
                                   const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));
