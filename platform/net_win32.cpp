/*
 * Does the engine's UDP work through Winsock, which Net_Startup has to start before a socket is
 * opened. Failures are kept by Winsock per thread and read with WSAGetLastError, not errno.
 * Options that take a DWORD go through SetDword, batches are a plain loop over Net_SendTo, and
 * questions about interfaces go to the IP Helper API. The caller owns each socket until Net_Close.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come before windows.h.
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "platform/net.h"

namespace {

// Winsock takes option values as a char pointer; `value` is a copy that lives until setsockopt has
// read it.
int SetDword(t_socket socket, int level, int option, DWORD value) {
  const char* bytes = reinterpret_cast<const char*>(&value);
  return ::setsockopt(socket, level, option, bytes, sizeof value) == 0 ? 1 : 0;
}

}  // namespace

int Net_Startup() {
  WSADATA data;
  // Asks for Winsock 2.2. Each successful call raises a count in the process, which is why one
  // call is enough.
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
  // Winsock takes the milliseconds themselves in a DWORD, not a timeval; 0 means no time limit.
  const DWORD value = static_cast<DWORD>(milliseconds);
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0
             ? 1
             : 0;
}

// Winsock has no forced variant, so the last argument is ignored and both of its values do the
// same.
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
  // No doubling here, unlike on Linux: the size read back is compared as it is.
  return length == sizeof granted && granted == bytes;
}

long Net_SendTo(t_socket socket, const void* data, std::size_t length,
                const sockaddr_in& destination) {
  return ::sendto(socket, static_cast<const char*>(data), static_cast<int>(length), 0,
                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
}

int Net_SendMany(t_socket socket, const std::uint8_t* data, std::size_t length, int count,
                 const sockaddr_in& destination, std::size_t stride) {
  if (stride == 0) stride = length;
  for (int i = 0; i < count; ++i) {
    // The index of the failed datagram is also the number sent before it, and no later call has
    // replaced its error code.
    if (Net_SendTo(socket, data + i * stride, length, destination) < 0) return i;
  }
  return count;
}

std::string Net_ErrorText(int error) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are given for them.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // A code without a system text gives, for example, "error 12345".
  std::string message = n && text ? std::string(text, n) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  // System texts usually end in a full stop and a line break; without them the text fits inside a
  // longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  return message;
}

int Net_SetMulticastTtl(t_socket socket, int ttl) {
  return SetDword(socket, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<DWORD>(ttl));
}

int Net_SetMulticastLoop(t_socket socket, bool on) {
  return SetDword(socket, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0);
}

int Net_SetMulticastInterfaceAddress(t_socket socket, std::uint32_t address) {
  return SetDword(socket, IPPROTO_IP, IP_MULTICAST_IF, address);
}

int Net_SetMulticastInterfaceIndex(t_socket socket, unsigned index) {
  // An address in 0.0.0.0/8 names the interface by its index.
  return SetDword(socket, IPPROTO_IP, IP_MULTICAST_IF, htonl(index));
}

int Net_SetTypeOfService(t_socket socket, int tos) {
  return SetDword(socket, IPPROTO_IP, IP_TOS, static_cast<DWORD>(tos));
}

int Net_SetBroadcast(t_socket socket, bool on) {
  return SetDword(socket, SOL_SOCKET, SO_BROADCAST, on ? TRUE : FALSE);
}

unsigned Net_InterfaceIndex(const std::string& name) {
  if (name.empty()) return 0;
  // Alias and name both lead to this LUID, and the index is looked up from it.
  NET_LUID luid{};
  bool found = false;
  // Users know an interface by its alias ("Ethernet 2"), a UTF-16 text.
  const int wide_chars = ::MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (wide_chars > 0) {
    // The length -1 made the count include the terminating NUL, so the vector holds a complete C
    // string.
    std::vector<wchar_t> alias(static_cast<std::size_t>(wide_chars));
    ::MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, alias.data(), wide_chars);
    found = ::ConvertInterfaceAliasToLuid(alias.data(), &luid) == NO_ERROR;
  }
  // The interface's own name is tried only when no alias matched, so an alias wins if both exist.
  if (!found) found = ::ConvertInterfaceNameToLuidA(name.c_str(), &luid) == NO_ERROR;
  NET_IFINDEX index = 0;
  if (!found || ::ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR) return 0;
  return index;
}

bool Net_IsBroadcast(std::uint32_t address) {
  if (address == INADDR_BROADCAST) return true;
  ULONG size = 0;
  // The first call passes no buffer and is meant to fail: it only fetches the size needed.
  if (::GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return false;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  // Fails if the table has outgrown the buffer since the size was asked for; the answer is then
  // false.
  if (::GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    if (row.dwMask == 0xFFFFFFFFu || row.dwMask == 0) continue;
    if (((row.dwAddr & row.dwMask) | ~row.dwMask) == address) return true;
  }
  return false;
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
  // The result is not looked at: a refused size leaves the default buffer and the bind goes on.
  if (receive_buffer_bytes > 0) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer_bytes),
                 sizeof receive_buffer_bytes);
  }
  // Port 0 lets the system choose, and getsockname writes the chosen port back into `address`.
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
  // 1500 ms becomes 1 s and 500,000 microseconds.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
  const int ready = ::select(0, &read_set, nullptr, nullptr, &tv);
  if (ready <= 0) return ready == 0 ? 0 : -1;
  return ::recv(socket, static_cast<char*>(buffer), static_cast<int>(length), 0);
}
