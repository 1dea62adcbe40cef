#pragma once
// The few socket calls the engine makes, the same on POSIX and Winsock.

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using t_socket = SOCKET;
inline constexpr t_socket kInvalidSocket = INVALID_SOCKET;
#else
#include <netinet/in.h>
using t_socket = int;
inline constexpr t_socket kInvalidSocket = -1;
#endif

/// Starts the socket layer once per process; returns 1 on success.
int Net_Startup();

/// A new UDP socket, or kInvalidSocket.
t_socket Net_OpenUdp();
void Net_Close(t_socket socket);
/// The error code of the last failed socket call on this thread.
int Net_LastError();
/// True for the errors that mean "no buffer space right now": the datagram is
/// lost but the socket is fine.
bool Net_IsNoBufferError(int error);

/// Each returns 1 on success, 0 on failure (Net_LastError tells why).
int Net_SetNonBlocking(t_socket socket);
int Net_SetSendTimeoutMs(t_socket socket, int milliseconds);
/// Requests a send buffer of `bytes`; `force` goes past the system's cap where
/// the caller is allowed to.
int Net_SetSendBuffer(t_socket socket, int bytes, bool force);
/// True when the socket's send buffer was granted at exactly `bytes`.
bool Net_SendBufferGranted(t_socket socket, int bytes);

/// The system's text for a socket error code.
std::string Net_ErrorText(int error);

/// The options of a sending socket that say how its datagrams leave; each
/// returns 1 on success, 0 on failure (Net_LastError tells why).
int Net_SetMulticastTtl(t_socket socket, int ttl);
/// Whether multicast sent comes back to receivers on this host. Windows
/// applies the option on the receiving socket, so there it changes nothing.
int Net_SetMulticastLoop(t_socket socket, bool on);
/// The interface multicast leaves by, named by one of its IPv4 addresses
/// (network byte order) or by its index.
int Net_SetMulticastInterfaceAddress(t_socket socket, std::uint32_t address);
int Net_SetMulticastInterfaceIndex(t_socket socket, unsigned index);
/// The IPv4 type-of-service byte of every datagram (the DSCP class times 4).
int Net_SetTypeOfService(t_socket socket, int tos);
int Net_SetBroadcast(t_socket socket, bool on);

/// Index of the network interface called `name` (on Windows its alias, such
/// as "Ethernet 2", or its name); 0 when there is none.
unsigned Net_InterfaceIndex(const std::string& name);
/// True for 255.255.255.255 and for the broadcast address of a local
/// interface; `address` in network byte order.
bool Net_IsBroadcast(std::uint32_t address);

/// Sends one datagram; returns the bytes sent or -1.
long Net_SendTo(t_socket socket, const void* data, std::size_t length,
                const sockaddr_in& destination);

/// Sends `count` datagrams of `length` bytes each, `stride` bytes apart from
/// `data` (0: one after another), to one destination, in as few system calls
/// as the system allows. Returns how many were sent before the first failure
/// (Net_LastError tells why when fewer than `count`).
int Net_SendMany(t_socket socket, const std::uint8_t* data, std::size_t length, int count,
                 const sockaddr_in& destination, std::size_t stride = 0);

/// The IPv4 address (network byte order) of a dotted-quad text; false for
/// any other text. Never asks a name server.
bool Net_ParseIpv4(const std::string& text, std::uint32_t* address);
/// The first IPv4 address (network byte order) of a host name or dotted text;
/// false when it is not known. May wait as long as the system's name service.
bool Net_ResolveIpv4(const std::string& host, std::uint32_t* address);

/// IPv4 address of a dotted text, as inet_addr reads it, with `port`.
sockaddr_in Net_Ipv4Address(const char* dotted, std::uint16_t port);

/// Waits up to `timeout_ms` for one datagram; returns its length, 0 when none
/// came, -1 on error.
long Net_Receive(t_socket socket, void* buffer, std::size_t length, int timeout_ms);

/// A UDP socket bound to 127.0.0.1 on a port the system picks (kInvalidSocket
/// on failure); `port` receives the port.
t_socket Net_BindLoopback(std::uint16_t* port, int receive_buffer_bytes);
