// The socket calls the UDP and IPX drivers share, over the BSD sockets of Linux
// or the Winsock 2 library of Windows: the headers, start-up, closing,
// non-blocking mode, the bytes waiting, and which failures only mean "nothing
// now". Internal to src/net/.
#pragma once

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <process.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef _WIN32
using SockLength = int;

// The socket library, once per program; false when it cannot start.
inline bool Sock_Startup() {
    static bool started = false;
    if (started) return true;
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return started;
}
inline int Sock_Close(int s) { return closesocket(static_cast<SOCKET>(s)); }
inline bool Sock_SetNonBlocking(int s) {
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}
inline bool Sock_BytesWaiting(int s, int* waiting) {
    u_long n = 0;
    if (ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &n) != 0) return false;
    *waiting = static_cast<int>(n);
    return true;
}
// A receive that found nothing, a port that answered "unreachable" to an
// earlier send, or a datagram larger than the buffer (a peek).
inline bool Sock_ReadFailureIsTransient() {
    int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR || e == WSAEMSGSIZE;
}
inline bool Sock_WriteFailureIsTransient() {
    int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAENOBUFS || e == WSAEINTR;
}
inline int Sock_ProcessId() { return _getpid(); }
#else
using SockLength = socklen_t;

inline bool Sock_Startup() { return true; }
inline int Sock_Close(int s) { return close(s); }
inline bool Sock_SetNonBlocking(int s) {
    int flags = fcntl(s, F_GETFL, 0);
    return flags != -1 && fcntl(s, F_SETFL, flags | O_NONBLOCK) != -1;
}
inline bool Sock_BytesWaiting(int s, int* waiting) { return ioctl(s, FIONREAD, waiting) == 0; }
inline bool Sock_ReadFailureIsTransient() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED || errno == EINTR;
}
inline bool Sock_WriteFailureIsTransient() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS; }
inline int Sock_ProcessId() { return static_cast<int>(getpid()); }
#endif

// The calls whose argument types differ between the two libraries.
inline int Sock_RecvFrom(int s, void* buffer, int size, bool peek, sockaddr_in* from) {
    SockLength length = sizeof *from;
    sockaddr* f = reinterpret_cast<sockaddr*>(from);
#ifdef _WIN32
    return recvfrom(static_cast<SOCKET>(s), static_cast<char*>(buffer), size, peek ? MSG_PEEK : 0, f, from ? &length : nullptr);
#else
    return static_cast<int>(recvfrom(s, buffer, static_cast<size_t>(size), peek ? MSG_PEEK : 0, f, from ? &length : nullptr));
#endif
}
inline int Sock_SendTo(int s, const void* data, int length, const sockaddr_in* to) {
    const sockaddr* t = reinterpret_cast<const sockaddr*>(to);
#ifdef _WIN32
    return sendto(static_cast<SOCKET>(s), static_cast<const char*>(data), length, 0, t, sizeof *to);
#else
    return static_cast<int>(sendto(s, data, static_cast<size_t>(length), 0, t, sizeof *to));
#endif
}
inline bool Sock_SetBroadcast(int s) {
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}
inline int Sock_Open() { return static_cast<int>(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)); }
