// SPDX-License-Identifier: MIT
#include "bench/benchsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace bench {

bool makeTree(const QString& dir, int folders, int filesPerFolder,
              const std::function<bool(const QString& path, int number)>& write)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = dir + QStringLiteral("/folder%1").arg(f, 2, 10, QChar(u'0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int i = 0; i < filesPerFolder; ++i) {
            const int number = f * filesPerFolder + i;
            if (!write(folder + QStringLiteral("/img%1.jpg").arg(number, 5, 10, QChar(u'0')),
                       number))
                return false;
        }
    }
    return true;
}

bool writeSmallFile(const QString& path, int number)
{
    QFile file(path);
    const QByteArray content = "jpeg " + QByteArray::number(number);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool runFind(const QString& dir)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {dir, QStringLiteral("-type"), QStringLiteral("f")});
    return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit &&
           find.exitCode() == 0;
}

QString benchFolder(int argc, char** argv, const QTemporaryDir& generated,
                    const std::function<bool(const QString& dir)>& generate)
{
    QString dir;
    if (argc > 1) {
        dir = QString::fromLocal8Bit(argv[1]);
    } else {
        dir = generated.path();
        if (!generated.isValid() || !generate(dir)) {
            std::fprintf(stderr, "cannot make the file tree in %s\n", qPrintable(dir));
            return QString();
        }
    }
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "not a folder: %s\n", qPrintable(dir));
        return QString();
    }
    return QFileInfo(dir).canonicalFilePath();
}

} // namespace bench
