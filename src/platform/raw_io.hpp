// One read or write call of the platform on a file descriptor, for the file layer's own use:
// the count moved (0 at the end of a file), or -1 with errno set. An interrupted call is retried.
#pragma once

#include <cstddef>

namespace platform::raw {

long read(int fd, void* buf, std::size_t n);
// Waits until a read of fd would not block: data, or its end after a writer came (POSIX; on
// Windows reads block as they are).
void waitReadable(int fd);
long write(int fd, const void* buf, std::size_t n);

} // namespace platform::raw
