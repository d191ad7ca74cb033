// SPDX-License-Identifier: MIT
#include "model/queryhistory.h"

namespace desktop {

// Appends a query after removing its equal, so a repeat at capacity evicts no other.
void QueryHistory::add(const QString& query)
{
    if (query.trimmed().isEmpty())
        return;
    queries.removeAll(query);
    queries.append(query);
    while (queries.size() > capacity)
        queries.removeFirst();
}

} // namespace desktop
