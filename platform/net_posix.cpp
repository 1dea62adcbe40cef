/*
 * Carries the engine's UDP traffic over POSIX sockets, from opening and tuning a socket to sending
 * in batches and receiving on loopback. The option setters turn a system call's 0 into 1 and a
 * failure into 0; the reason stays in errno, so Net_LastError has to be asked before another call
 * changes it. Net_SendMany hands batches to sendmmsg on Linux and uses Net_SendTo elsewhere, and
 * also to learn why a batch stopped short. Nothing is remembered between calls: the caller owns
 * the socket until Net_Close.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/net.h"

// POSIX sockets need no start, so this only reports success to callers shared with Windows.
int Net_Startup() { return 1; }

t_socket Net_OpenUdp() { return ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }

void Net_Close(t_socket socket) { ::close(socket); }

int Net_LastError() { return errno; }

// EAGAIN is what a non-blocking socket or an expired send timeout gives when the buffer is full;
// EWOULDBLOCK may be a different number on some systems.
bool Net_IsNoBufferError(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

int Net_SetNonBlocking(t_socket socket) {
  // The flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

int Net_SetSendTimeoutMs(t_socket socket, int milliseconds) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500,000 microseconds, as tv_usec must stay below one million. Zero in
  // both means no time limit.
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 1 : 0;
}

// SO_SNDBUFFORCE needs CAP_NET_ADMIN and fails without it; there is no fallback to the plain
// option here. Linux cuts a plain request to its cap and still reports success, so only
// Net_SendBufferGranted tells whether the full size was had.
int Net_SetSendBuffer(t_socket socket, int bytes, bool force) {
  return ::setsockopt(socket, SOL_SOCKET, force ? SO_SNDBUFFORCE : SO_SNDBUF, &bytes,
                      sizeof bytes) == 0
             ? 1
             : 0;
}

bool Net_SendBufferGranted(t_socket socket, int bytes) {
  int granted = 0;
  socklen_t length = sizeof granted;
  // A request for 1,000,000 cut to 200,000 reads back as 400,000, not 2,000,000, and gives false.
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &granted, &length) != 0) return false;
  // Linux reports twice the granted size, counting its own overhead.
  return length == sizeof granted && granted == 2 * bytes;
}

long Net_SendTo(t_socket socket, const void* data, std::size_t length,
                const sockaddr_in& destination) {
  return static_cast<long>(::sendto(socket, data, length, 0,
                                    reinterpret_cast<const sockaddr*>(&destination),
                                    sizeof destination));
}

std::string Net_ErrorText(int error) { return std::system_category().message(error); }

int Net_SetMulticastTtl(t_socket socket, int ttl) {
  // The range is 0 to 255, since one byte is all that is passed on.
  const unsigned char value = static_cast<unsigned char>(ttl);  // what every system takes
  return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) == 0 ? 1 : 0;
}

int Net_SetMulticastLoop(t_socket socket, bool on) {
  const unsigned char value = on ? 1 : 0;
  return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value) == 0 ? 1 : 0;
}

int Net_SetMulticastInterfaceAddress(t_socket socket, std::uint32_t address) {
  in_addr value{};
  // Already in network byte order, so it is stored without htonl.
  value.s_addr = address;
  return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &value, sizeof value) == 0 ? 1 : 0;
}

int Net_SetMulticastInterfaceIndex(t_socket socket, unsigned index) {
#ifdef __linux__
  // The address in the structure stays zero, so the index alone picks the interface.
  ip_mreqn value{};
  value.imr_ifindex = static_cast<int>(index);
  return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &value, sizeof value) == 0 ? 1 : 0;
#else
  (void)socket;
  (void)index;
  // No system call was made, so errno is set by hand to give Net_LastError a reason.
  errno = ENOTSUP;
  return 0;
#endif
}

int Net_SetTypeOfService(t_socket socket, int tos) {
  return ::setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 ? 1 : 0;
}

int Net_SetBroadcast(t_socket socket, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0 ? 1 : 0;
}

unsigned Net_InterfaceIndex(const std::string& name) {
  return name.empty() ? 0 : ::if_nametoindex(name.c_str());
}

bool Net_IsBroadcast(std::uint32_t address) {
  // All ones reads the same in either byte order, so the constant needs no conversion.
  if (address == INADDR_BROADCAST) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // The flag is tested first because on Linux the broadcast field shares its storage with the
    // peer address of a point-to-point link. Entries of other families, such as IPv6, are passed
    // over.
    if (!(a->ifa_flags & IFF_BROADCAST) || !a->ifa_broadaddr ||
        a->ifa_broadaddr->sa_family != AF_INET)
      continue;
    found = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr == address;
  }
  ::freeifaddrs(list);
  return found;
}

int Net_SendMany(t_socket socket, const std::uint8_t* data, std::size_t length, int count,
                 const sockaddr_in& destination, std::size_t stride) {
  // With length 1000 and stride 0, datagram 3 starts at byte 3000.
  if (stride == 0) stride = length;
#ifdef __linux__
  // Bounds the arrays on the stack: 150 datagrams go out in calls of 64, 64 and 22.
  constexpr int kMost = 64;
  mmsghdr messages[kMost];
  iovec parts[kMost];
  int sent = 0;
  while (sent < count) {
    const int n = std::min(kMost, count - sent);
    for (int i = 0; i < n; ++i) {
      parts[i].iov_base = const_cast<std::uint8_t*>(data + (sent + i) * stride);
      parts[i].iov_len = length;
      // Clears the control data and flags, which would otherwise hold whatever was on the stack.
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&destination);
      messages[i].msg_hdr.msg_namelen = sizeof destination;
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int r = ::sendmmsg(socket, messages, static_cast<unsigned>(n), 0);
    // sendmmsg reports an error only when its first datagram failed, so errno belongs to datagram
    // number `sent`.
    if (r <= 0) return sent;
    sent += r;
    if (r < n) {
      // The next one would fail; let it, so that errno tells why.
      if (Net_SendTo(socket, data + sent * stride, length, destination) < 0) return sent;
      // The single send went through after all, so it counts and the loop goes on behind it. With
      // 10 of 64 accepted, datagram 10 is sent here and the next batch starts at 11.
      ++sent;
    }
  }
  return sent;
#else
  for (int i = 0; i < count; ++i) {
    if (Net_SendTo(socket, data + i * stride, length, destination) < 0) return i;
  }
  return count;
#endif
}

sockaddr_in Net_Ipv4Address(const char* dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = ::inet_addr(dotted);
  return address;
}

t_socket Net_BindLoopback(std::uint16_t* port, int receive_buffer_bytes) {
  const t_socket s = Net_OpenUdp();
  if (s == kInvalidSocket) return s;
  if (receive_buffer_bytes > 0) {
    // The forced option passes the system's cap but needs privilege; otherwise the plain one asks
    // for what the cap allows. Failure of both does not stop the bind.
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                     sizeof receive_buffer_bytes) != 0) {
      ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
  }
  // Port 0 lets the system choose; getsockname then overwrites `address` with the port it chose.
  sockaddr_in address = Net_Ipv4Address("127.0.0.1", 0);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(s);
    return kInvalidSocket;
  }
  *port = ntohs(address.sin_port);
  return s;
}

long Net_Receive(t_socket socket, void* buffer, std::size_t length, int timeout_ms) {
  pollfd p{socket, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  // A wait cut short by a signal counts as nothing received, so callers may see 0 before the
  // timeout is over.
  if (ready <= 0) return ready == 0 || errno == EINTR ? 0 : -1;
  const long n = static_cast<long>(::recv(socket, buffer, length, 0));
  // The socket can turn out empty although poll called it ready, for instance when another reader
  // was faster; on a non-blocking socket that is EAGAIN and no error.
  return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : n;
}
