// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <mutex>

namespace keywords {

// One file's use of Exiv2, which keeps process-wide state: the XMP toolkit and a registry of the
// XMP namespaces every packet read declares. A session holds the process-wide lock for its
// whole use, so one thread at a time reads or writes metadata; the first session sets the
// library up (its messages go to the keywords log category, not to stderr), and each clears
// the namespaces its file declared when it ends, so that what one file declares never changes
// how the next is read. (The XMP toolkit below Exiv2 keeps every namespace it has met, which
// Exiv2 0.27 cannot remove: a few hundred bytes per distinct namespace URI, which real files
// repeat.) Every Exiv2 call in this library runs inside a session.
class ExivSession final
{
public:
    ExivSession();
    ~ExivSession();
    Q_DISABLE_COPY_MOVE(ExivSession)

private:
    std::unique_lock<std::mutex> lock;
};

// What an exception from Exiv2 says, as the end of a message.
QString exivFailure(const std::exception& error);

} // namespace keywords
