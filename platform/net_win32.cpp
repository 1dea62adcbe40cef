#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/net.h"

int Net_Startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
}

t_socket Net_OpenUdp() { return ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }

void Net_Close(t_socket socket) { ::closesocket(socket); }

int Net_LastError() { return WSAGetLastError(); }

bool Net_IsNoBufferError(int error) { return error == WSAENOBUFS || error == WSAEWOULDBLOCK; }

int Net_SetNonBlocking(t_socket socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0 ? 1 : 0;
}

int Net_SetSendTimeoutMs(t_socket socket, int milliseconds) {
  const DWORD value = static_cast<DWORD>(milliseconds);
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0
             ? 1
             : 0;
}

int Net_SetSendBuffer(t_socket socket, int bytes, bool) {
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0
             ? 1
             : 0;
}

bool Net_SendBufferGranted(t_socket socket, int bytes) {
  int granted = 0;
  int length = sizeof granted;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&granted), &length) != 0)
    return false;
  return length == sizeof granted && granted == bytes;
}

long Net_SendTo(t_socket socket, const void* data, std::size_t length,
                const sockaddr_in& destination) {
  return ::sendto(socket, static_cast<const char*>(data), static_cast<int>(length), 0,
                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
}

int Net_SendMany(t_socket socket, const std::uint8_t* data, std::size_t length, int count,
                 const sockaddr_in& destination) {
  for (int i = 0; i < count; ++i) {
    if (Net_SendTo(socket, data + i * length, length, destination) < 0) return i;
  }
  return count;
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
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer_bytes),
                 sizeof receive_buffer_bytes);
  }
  sockaddr_in address = Net_Ipv4Address("127.0.0.1", 0);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(s);
    return kInvalidSocket;
  }
  *port = ntohs(address.sin_port);
  return s;
}

long Net_Receive(t_socket socket, void* buffer, std::size_t length, int timeout_ms) {
  fd_set read_set;
  FD_ZERO(&read_set);
  FD_SET(socket, &read_set);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int ready = ::select(0, &read_set, nullptr, nullptr, &tv);
  if (ready <= 0) return ready == 0 ? 0 : -1;
  return ::recv(socket, static_cast<char*>(buffer), static_cast<int>(length), 0);
}
