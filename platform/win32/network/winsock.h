// Winsock 2 over the host's sockets: TCP connections, name resolution, and
// overlapped sends and receives that complete through events.
//
//   WSADATA data;
//   WSAStartup(0x0002, &data);
//   SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
//   ... connect(s, address, length) ...
//   WSAOVERLAPPED ov{};  ov.hEvent = WSACreateEvent();
//   WSABUF buf{sizeof data, data};  DWORD got = 0, flags = 0;
//   if (WSARecv(s, &buf, 1, &got, &flags, &ov, nullptr) == SOCKET_ERROR &&
//       WSAGetLastError() == WSA_IO_PENDING) {
//     WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, WSA_INFINITE, FALSE);
//     WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags);
//   }
//
// Sockets are kernel objects in the one handle table; the descriptors under
// them are not inherited by child processes (Windows programs make them so
// with DuplicateHandle). An overlapped operation that cannot complete at once
// is carried out by the layer's I/O thread, which sets the OVERLAPPED's event
// when it is done; CancelIo ends the calling thread's pending operations on
// a socket with WSA_OPERATION_ABORTED, and closesocket ends all of them.
// Sends never raise a signal: a peer that has gone away gives WSAECONNRESET.
//
// Names resolve first through the simulated machine's hosts file
// (C:\Windows\System32\drivers\etc\hosts: one address and its names per
// line, "#" comments), in the order of its lines, then through the host's
// resolver. Address families carry Windows' numbers (AF_INET6 is 23).
//
// The structures have tags of their own and only their Windows type names
// (SOCKADDR, ADDRINFOA, ...), so this header can stand beside the C
// library's; a file that includes it must not include the host's socket
// headers, whose functions have the same names.
#pragma once

#include <cstddef>

#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/types.h"

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int AF_INET6 = 23;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int TCP_NODELAY = 0x0001;
inline constexpr long FIONBIO = static_cast<long>(0x8004667EU);
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr int AI_PASSIVE = 0x01;
inline constexpr int AI_CANONNAME = 0x02;
inline constexpr int AI_NUMERICHOST = 0x04;
inline constexpr int NI_NOFQDN = 0x01;
inline constexpr int NI_NUMERICHOST = 0x02;
inline constexpr int NI_NAMEREQD = 0x04;
inline constexpr int NI_NUMERICSERV = 0x08;
inline constexpr DWORD NI_MAXHOST = 1025;
inline constexpr DWORD NI_MAXSERV = 32;

// Winsock's own error codes (WSAGetLastError).
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;
inline constexpr int WSA_IO_PENDING = static_cast<int>(ERROR_IO_PENDING);
inline constexpr int WSA_IO_INCOMPLETE = static_cast<int>(ERROR_IO_INCOMPLETE);
inline constexpr int WSA_OPERATION_ABORTED = static_cast<int>(ERROR_OPERATION_ABORTED);
inline constexpr int WSA_INVALID_HANDLE = static_cast<int>(ERROR_INVALID_HANDLE);
inline constexpr int WSA_INVALID_PARAMETER = static_cast<int>(ERROR_INVALID_PARAMETER);
inline constexpr int WSA_NOT_ENOUGH_MEMORY = static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);

using WSAEVENT = HANDLE;
inline constexpr WSAEVENT WSA_INVALID_EVENT = nullptr;
inline constexpr DWORD WSA_WAIT_EVENT_0 = 0;
inline constexpr DWORD WSA_WAIT_TIMEOUT = WAIT_TIMEOUT;
inline constexpr DWORD WSA_WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD WSA_INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WSA_MAXIMUM_WAIT_EVENTS = 64;
using WSAOVERLAPPED = OVERLAPPED;
using LPWSAOVERLAPPED = OVERLAPPED*;
// Completion routines are not served; pass null.
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD transferred, LPWSAOVERLAPPED overlapped,
                                                    DWORD flags);

// The layout of the 64-bit WSADATA.
struct WinWsaData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};
using WSADATA = WinWsaData;
using LPWSADATA = WinWsaData*;

struct WinWsaBuf {
  ULONG len;
  char* buf;
};
using WSABUF = WinWsaBuf;
using LPWSABUF = WinWsaBuf*;

struct WinSockAddr {
  USHORT sa_family;
  char sa_data[14];
};
using SOCKADDR = WinSockAddr;
using PSOCKADDR = WinSockAddr*;

struct WinInAddr {
  BYTE s_b[4];
};
using IN_ADDR = WinInAddr;

struct WinSockAddrIn {
  short sin_family;
  USHORT sin_port;  // network order
  WinInAddr sin_addr;
  char sin_zero[8];
};
using SOCKADDR_IN = WinSockAddrIn;

struct WinIn6Addr {
  BYTE s6_addr[16];
};
using IN6_ADDR = WinIn6Addr;

struct WinSockAddrIn6 {
  short sin6_family;
  USHORT sin6_port;  // network order
  ULONG sin6_flowinfo;
  WinIn6Addr sin6_addr;
  ULONG sin6_scope_id;
};
using SOCKADDR_IN6 = WinSockAddrIn6;

struct WinSockAddrStorage {
  short ss_family;
  char ss_pad[126];
};
using SOCKADDR_STORAGE = WinSockAddrStorage;

struct WinAddrInfoA {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  WinSockAddr* ai_addr;
  WinAddrInfoA* ai_next;
};
using ADDRINFOA = WinAddrInfoA;
using PADDRINFOA = WinAddrInfoA*;

inline constexpr SHORT POLLERR = 0x0001;
inline constexpr SHORT POLLHUP = 0x0002;
inline constexpr SHORT POLLNVAL = 0x0004;
inline constexpr SHORT POLLWRNORM = 0x0010;
inline constexpr SHORT POLLOUT = POLLWRNORM;
inline constexpr SHORT POLLRDNORM = 0x0100;
inline constexpr SHORT POLLIN = POLLRDNORM;

struct WinPollFd {
  SOCKET fd;
  SHORT events;
  SHORT revents;
};
using WSAPOLLFD = WinPollFd;

int WINAPI WSAStartup(WORD version, LPWSADATA data);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int error);

SOCKET WINAPI socket(int family, int type, int protocol);
int WINAPI closesocket(SOCKET s);
int WINAPI connect(SOCKET s, const SOCKADDR* address, int length);
int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length);
int WINAPI getsockopt(SOCKET s, int level, int name, char* value, int* length);
int WINAPI ioctlsocket(SOCKET s, long command, ULONG* argument);
int WINAPI shutdown(SOCKET s, int how);
// Waits up to `timeout` milliseconds (negative: no limit) for the events
// asked of each socket; answers how many sockets have one, 0 on time-out.
int WINAPI WSAPoll(WSAPOLLFD* sockets, ULONG count, INT timeout);

int WINAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);
int WINAPI WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD received, LPDWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED overlapped, LPDWORD transferred, BOOL wait,
                                   LPDWORD flags);
// Cancels the calling thread's pending operations on the handle; nothing is
// pending on the layer's other kernel objects, whose I/O is synchronous.
BOOL WINAPI CancelIo(HANDLE handle);

// Manual-reset, unsignalled events of the one handle table.
WSAEVENT WINAPI WSACreateEvent();
BOOL WINAPI WSACloseEvent(WSAEVENT event);
BOOL WINAPI WSASetEvent(WSAEVENT event);
BOOL WINAPI WSAResetEvent(WSAEVENT event);
DWORD WINAPI WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL wait_all, DWORD timeout,
                                      BOOL alertable);

// Answers 0 or a WSA error code (also left for WSAGetLastError).
int WINAPI getaddrinfo(LPCSTR node, LPCSTR service, const ADDRINFOA* hints, PADDRINFOA* result);
void WINAPI freeaddrinfo(PADDRINFOA info);
int WINAPI getnameinfo(const SOCKADDR* address, int length, char* host, DWORD host_size, char* service,
                       DWORD service_size, int flags);
