#pragma once

// The two things the connection does with the client library's socket itself, in the form
// each system has for them.

#include <mysql.h>

namespace db {

// The library's "no socket", of the socket's own type (unsigned on Windows).
constexpr my_socket kNoSocket = static_cast<my_socket>(MARIADB_INVALID_SOCKET);

// Waits up to timeoutMs for the socket to be readable (isRead) or writable. Returns what
// poll() would: above 0 ready, 0 timed out, below 0 failed with errno set (EINTR: ask
// again). A connect that the server refused counts as failed, not as writable.
int waitSocketReady(my_socket fd, bool isRead, int timeoutMs);

// Has the client library wait for a connected socket through its wait hook, as it does on
// Linux. On Windows it switches the socket to blocking once connected and then sleeps in
// recv() for a statement's whole wait: the hook is never called, so the window froze and
// "Desconectar" could not end a waiting run. A non-blocking socket makes every read and
// write that would block go through the hook again; the library's own read and write
// loops already expect that.
void waitThroughTheHook(my_socket fd);

// Makes every wait on the socket, and the calls blocked in it, fail at once.
void shutdownSocket(my_socket fd);

} // namespace db
