/*
 * Sends one request at a time to a server on the loopback address and hands back the parsed
 * answer. The connection opens on the first request and is reused, and what has been received but
 * not yet consumed stays in a buffer that lives exactly as long as that connection. A send or read
 * that fails drops the connection and is tried once more on a new one. One socket and one buffer
 * serve the whole object without a lock, so calls must not overlap.
 */
#pragma once
// A small HTTP/1.1 client on 127.0.0.1 for the control API's tests and its
// benchmark: one kept-alive connection, answers with a Content-Length only
// (all the server sends), every wait bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <strings.h>

struct HttpReply {
  int status = 0;  ///< 0: no answer (refused, closed or timed out)
  std::map<std::string, std::string> headers;  ///< names in lower case
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(int port, std::chrono::milliseconds wait = std::chrono::seconds(10))
      : port_(port), wait_(wait) {}
  ~HttpClient() { Close(); }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// `extra` holds whole header lines ("Name: value\r\n"); a body is sent
  /// with its Content-Length.
  HttpReply Send(const std::string& method, const std::string& path,
                 const std::string& body = "", const std::string& extra = "") {
    std::string request = method + " " + path + " HTTP/1.1\r\n" + extra;
    // A Host line in `extra` replaces the default one. It counts only at the start of a line, so
    // "X-Host:" does not suppress the default.
    if (extra.rfind("Host:", 0) != 0 && extra.find("\nHost:") == std::string::npos)
      request += "Host: 127.0.0.1\r\n";
    // PUT and POST state a length even for an empty body, so the server sees "Content-Length: 0"
    // and not a missing header.
    if (!body.empty() || method == "PUT" || method == "POST")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    for (int attempt = 0; attempt < 2; ++attempt) {  // a kept-alive connection may have closed
      if ((fd_ < 0 && !Connect()) || !Write(request)) {
        Close();
        continue;
      }
      HttpReply reply = Read();
      // Status 0 on the first attempt leads to a second send, so the server may receive the same
      // request twice.
      if (reply.status != 0 || attempt == 1) return reply;
      Close();
    }
    return {};
  }

 private:
  bool Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port_));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Leftover bytes of the old connection would otherwise be parsed as the start of the next
    // answer.
    buffer_.clear();
  }
  bool Write(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
      // test process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // More bytes into buffer_ within the wait; false on end, error or time.
  bool Fill(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  HttpReply Read() {
    const auto end = std::chrono::steady_clock::now() + wait_;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(end)) return {};
    }
    HttpReply reply;
    // In "HTTP/1.1 200 OK" the code starts at offset 9, after the eight characters of the version
    // and a space.
    reply.status = std::atoi(buffer_.substr(9, 3).c_str());
    for (std::size_t at = buffer_.find("\r\n") + 2; at < head_end;) {
      const std::size_t line_end = buffer_.find("\r\n", at);
      const std::string line = buffer_.substr(at, line_end - at);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[name] = value;
      at = line_end + 2;
    }
    // A missing header reads as an empty string and so as length 0; the lookup also adds an empty
    // entry to the map.
    const std::size_t length = std::strtoul(reply.headers["content-length"].c_str(), nullptr, 10);
    // With head_end 60 and length 5 the answer is complete at 69 bytes, the 4 being the blank
    // line's.
    while (buffer_.size() < head_end + 4 + length) {
      if (!Fill(end)) return {};
    }
    reply.body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    if (::strcasecmp(reply.headers["connection"].c_str(), "close") == 0) Close();
    return reply;
  }

  int port_;
  std::chrono::milliseconds wait_;
  int fd_ = -1;
  std::string buffer_;
};
