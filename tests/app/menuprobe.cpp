// SPDX-License-Identifier: MIT
// Loaded into the real program with LD_PRELOAD: once a main window stands, writes its menus to
// standard output, one line each as the title, a tab and the entries joined by "|", and ends the
// program. Lets a test see what the linked program offers without driving a display.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>

namespace {

bool printMenus()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        auto* window = qobject_cast<QMainWindow*>(widget);
        // The bar is set last in a window's construction.
        QMenuBar* bar = window ? window->findChild<QMenuBar*>() : nullptr;
        if (!bar)
            continue;
        const auto menus = bar->actions();
        for (const QAction* menu : menus) {
            QStringList entries;
            if (menu->menu()) {
                const auto actions = menu->menu()->actions();
                for (const QAction* action : actions) {
                    if (!action->isSeparator())
                        entries.append(action->text());
                }
            }
            const QString line = menu->text() + QLatin1Char('\t') +
                                 entries.join(QLatin1Char('|')) + QLatin1Char('\n');
            std::fputs(line.toUtf8().constData(), stdout);
        }
        std::fflush(stdout);
        return true;
    }
    return false;
}

void startProbe()
{
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (!printMenus())
            return;
        poll->stop();
        QCoreApplication::exit(0);
    });
    poll->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
