// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace desktop {

// The queries entered in the program's query edits, oldest first, for Up and Down to recall as a
// shell does. Keeps the latest `capacity` queries, each once: entering one again moves it to the
// end. Lives as long as the program; GUI thread only.
class QueryHistory final
{
public:
    static constexpr int capacity = 50;

    // Queries of spaces only are not kept.
    void add(const QString& query);
    const QStringList& entries() const { return queries; }

private:
    QStringList queries;
};

} // namespace desktop
