// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <unistd.h>
#include <utility>

namespace tavrin {

// Owns a file descriptor until it is handed over with release().
class UniqueFd final
{
public:
    explicit UniqueFd(int fd) : fd(fd) {}
    ~UniqueFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Q_DISABLE_COPY_MOVE(UniqueFd)

    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

} // namespace tavrin
