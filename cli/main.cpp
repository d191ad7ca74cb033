// SPDX-License-Identifier: MIT
#include "cli/command.h"

#include <QCoreApplication>

namespace {

QtMessageHandler defaultHandler = nullptr;

// The engine's debug lines are the desktop program's diagnostics; here stderr is for errors.
void dropDebugLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[])
{
    defaultHandler = qInstallMessageHandler(dropDebugLines);
    // With TZ unset the C library looks at /etc/localtime again for every local time it makes;
    // naming that same file reads it once. A walk makes one local time per file.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin"));
    return cli::run(QCoreApplication::arguments().mid(1));
}
