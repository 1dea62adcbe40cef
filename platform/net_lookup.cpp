// Addresses from texts and names, alike on POSIX and Winsock.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "platform/net.h"

// Only four decimal parts pass, so "10.1" and an empty text give false and leave *address as it
// was.
bool Net_ParseIpv4(const std::string& text, std::uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

bool Net_ResolveIpv4(const std::string& host, std::uint32_t* address) {
  // A dotted text is answered at once, without asking the name service.
  if (Net_ParseIpv4(host, address)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}
