#include "db/Socket.h"

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace db {

#ifdef _WIN32

namespace {

int errnoFromWinsock(int error) {
    switch (error) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEINTR: return EINTR;
    default: return EIO;
    }
}

} // namespace

// select(), not WSAPoll: WSAPoll on older Windows never reports a connect that failed, so
// a refused port would wait out the whole time-out and then pass for connected. A failed
// connect shows in the exception set; its reason is the socket's pending error.
int waitSocketReady(my_socket fd, bool isRead, int timeoutMs) {
    const SOCKET socket = static_cast<SOCKET>(fd);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int count = ::select(0, isRead ? &ready : nullptr, isRead ? nullptr : &ready, &failed,
                               timeoutMs < 0 ? nullptr : &timeout);
    if (count == SOCKET_ERROR) {
        errno = errnoFromWinsock(WSAGetLastError());
        return -1;
    }
    if (count == 0) return 0;
    if (FD_ISSET(socket, &failed)) {
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error == 0) {
            error = WSAECONNREFUSED;
        }
        errno = errnoFromWinsock(error);
        return -1;
    }
    return 1;
}

void shutdownSocket(my_socket fd) { ::shutdown(static_cast<SOCKET>(fd), SD_BOTH); }

void waitThroughTheHook(my_socket fd) {
    u_long nonBlocking = 1;
    ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &nonBlocking);
}

#else

int waitSocketReady(my_socket fd, bool isRead, int timeoutMs) {
    pollfd poller{fd, static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
    return ::poll(&poller, 1, timeoutMs);
}

void shutdownSocket(my_socket fd) { ::shutdown(fd, SHUT_RDWR); }

// The library keeps its socket non-blocking here and waits through the hook already.
void waitThroughTheHook(my_socket) {}

#endif

} // namespace db
