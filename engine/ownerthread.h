// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <thread>

namespace tavrin {

// The thread an object belongs to: the one that made it. Objects that take no locks of their own
// (the catalogue, the file list, the caches) check it at their entry points, because a call from
// another thread is a race that may show only once in a thousand runs. With
// TAVRIN_THREAD_CHECKS (debug builds and the sanitizer builds) such a call stops the program at
// once, naming the entry point; otherwise the check compiles to nothing.
class OwnerThread final
{
public:
#ifdef TAVRIN_THREAD_CHECKS
    void check(const char* entryPoint) const
    {
        if (std::this_thread::get_id() != owner)
            qFatal("%s called from a thread other than the one that owns the object", entryPoint);
    }

private:
    std::thread::id owner = std::this_thread::get_id();
#else
    void check(const char*) const
    {}
#endif
};

} // namespace tavrin
