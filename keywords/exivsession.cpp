// SPDX-License-Identifier: MIT
#include "keywords/exivsession.h"

#include <QLoggingCategory>

#include <exiv2/exiv2.hpp>

namespace keywords {

namespace {

// Exiv2's own messages (a packet it could not parse, a segment it skipped) are debug lines, off
// unless asked for (QT_LOGGING_RULES="tavrin.keywords.debug=true"): each failure they tell of
// reaches the user as the file's error anyway.
Q_LOGGING_CATEGORY(keywordsLog, "tavrin.keywords", QtWarningMsg)

// The one lock over Exiv2's process-wide state; it lives as long as the library does.
std::mutex& exivMutex()
{
    static std::mutex mutex;
    return mutex;
}

void logMessage(int level, const char* message)
{
    qCDebug(keywordsLog, "Exiv2 (%d): %s", level, QByteArray(message).trimmed().constData());
}

} // namespace

ExivSession::ExivSession() : lock(exivMutex())
{
    // Under the lock, which the toolkit's set-up needs.
    // Said once; every packet then fails to parse, and each file says so.
    [[maybe_unused]] static const bool isSetUp = [] {
        Exiv2::LogMsg::setHandler(logMessage);
        const bool started = Exiv2::XmpParser::initialize();
        if (!started)
            qCWarning(keywordsLog, "the XMP toolkit did not start");
        return started;
    }();
}

ExivSession::~ExivSession()
{
    Exiv2::XmpProperties::unregisterNs();
}

QString exivFailure(const std::exception& error)
{
    return QString::fromUtf8(error.what()).trimmed();
}

} // namespace keywords
