/*
 * Shows a local help page in a single reusable browser window, created on first use.
 */
#include "app/helpwindow.h"

#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

void ShowHelpWindow(const QString& path)
{
    // Closing the window deletes it, which nulls this pointer; the next call then builds a new one
    // instead of using a dead object.
    static QPointer<QTextBrowser> window;
    if (!window) {
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setOpenExternalLinks(true);
        window->setObjectName(QStringLiteral("helpWindow"));
        window->resize(760, 640);
    }
    window->setSource(QUrl::fromLocalFile(path));
    window->setWindowTitle(window->documentTitle().isEmpty() ? QStringLiteral("Tessivar")
                                                             : window->documentTitle());
    window->show();
    window->raise();
    window->activateWindow();
}
