// SPDX-License-Identifier: MIT
// Child process of the store's kill test: puts records in a loop and reports each finished put
// on its own line, until it is killed.
#include "engine/db.h"

#include <QString>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    tavrin::DB store(QString::fromLocal8Bit(argv[1]), QStringLiteral("filepaths"));
    for (qint64 key = QByteArray(argv[2]).toLongLong();; ++key) {
        tavrin::FilePathRecord record;
        record.hash = QString::number(key, 16).rightJustified(40, QLatin1Char('0'));
        record.modifiedDays = key / 7.0;
        record.size = key;
        if (!store.put(QString::number(key), record))
            return 1;
        std::printf("%lld\n", static_cast<long long>(key));
        std::fflush(stdout);
    }
}
