// SPDX-License-Identifier: MIT
#include "cli/command.h"
#include "cli/console.h"
#include "engine/db.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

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
    // A whole catalogue's paths are megabytes: written in large blocks rather than the page-sized
    // ones stdio picks for a pipe or file. A terminal keeps its line buffering.
    if (isatty(STDOUT_FILENO) != 1)
        std::setvbuf(stdout, nullptr, _IOFBF, 256 * 1024);
    // Each of the tool's catalogue connections stays on the thread that opened it.
    tavrin::useConnectionsWithoutLocks();
    defaultHandler = qInstallMessageHandler(dropDebugLines);
    // With TZ unset the C library looks at /etc/localtime again for every local time it makes;
    // naming that same file reads it once. A walk makes one local time per file.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin"));
    // Not QCoreApplication::arguments(): it turns bytes that are not UTF-8 into U+FFFD, and a
    // message could no longer say which name was meant.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(cli::decodeArgument(argv[i]));
    return cli::run(arguments);
}
