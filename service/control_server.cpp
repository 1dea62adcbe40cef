#include "service/control_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <strings.h>
#include <thread>

#include "platform/system.h"
#include "service/connection_guard.h"

namespace {

// What the library keeps for one connection: its socket and where from.
struct Connection {
  int fd = -1;
  std::string address;
  std::size_t target_bytes = 0;  ///< of the request line now read
};

// One request, from its headers to its answer.
struct Request {
  std::string method, path, body;
  bool close = false;            ///< the connection closes after the answer
  std::optional<t_reply> reply;  ///< set by an answering thread
};

struct Refusal {
  int status;
  std::string text;
};

// One thread answering requests in turn, behind the sender threads.
class Answerer {
 public:
  using Job = std::function<void(bool stopping)>;
  Answerer() : thread_([this] { Run(); }) {}
  ~Answerer() { Stop(); }
  /// False once stopping: the caller answers itself.
  bool Post(Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    woken_.notify_one();
    return true;
  }
  /// The jobs still waiting run with `stopping` set; then the thread ends.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      woken_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    Thread_SetBackground();
    std::unique_lock lock(mutex_);
    for (;;) {
      woken_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      const bool stopping = stopping_;
      lock.unlock();
      job(stopping);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address && address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  return text;
}

Connection& ConnectionOf(MHD_Connection* connection) {
  return *static_cast<Connection*>(
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
}

std::string Header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

bool HasHeader(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
}

// Idle connections closed to make room take a moment to go.
constexpr int kClosingRoom = 32;

struct HeaderCount {
  std::size_t count = 0;
  std::size_t bytes = 0;
  bool too_long = false;
};

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char*, size_t key_size, const char*,
                       size_t value_size) {
  auto& headers = *static_cast<HeaderCount*>(cls);
  ++headers.count;
  headers.bytes += key_size + 2 + value_size + 2;
  headers.too_long |= key_size + 2 + value_size > kMaxHeaderBytes;
  return MHD_YES;
}

// The sizes and the coding, as soon as the headers are in.
std::optional<Refusal> CheckLimits(MHD_Connection* connection, const Connection& c,
                                   const char* method, const char* version) {
  if (std::strlen(method) + 1 + c.target_bytes + 1 + std::strlen(version) > kMaxRequestLineBytes)
    return Refusal{414, "the request line is longer than 8 KiB"};
  HeaderCount headers;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CountHeader, &headers);
  if (headers.too_long) return Refusal{431, "a header line is longer than 8 KiB"};
  if (headers.count > kMaxHeaders) return Refusal{431, "more than 100 headers"};
  if (headers.bytes > kMaxHeadersBytes) return Refusal{431, "the headers are longer than 32 KiB"};
  if (HasHeader(connection, MHD_HTTP_HEADER_CONTENT_ENCODING))
    return Refusal{415, "a request body is taken without a Content-Encoding"};
  const std::string coding = Header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  if (!coding.empty() && ::strcasecmp(coding.c_str(), "chunked") != 0)
    return Refusal{415, "a request body is taken plain or chunked"};
  const std::string length = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  std::uint64_t bytes = 0;
  std::from_chars(length.data(), length.data() + length.size(), bytes);
  if (bytes > kMaxBodyBytes) return Refusal{413, "the body is larger than 64 KiB"};
  return std::nullopt;
}

MHD_Result Queue(MHD_Connection* connection, const t_reply& reply, bool close,
                 const char* authenticate = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!reply.content_type.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  if (!reply.allow.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, reply.allow.c_str());
  if (authenticate) MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, authenticate);
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

struct ControlServer::Impl {
  ControlRoutes& routes;
  t_control_options options;
  RefusalLog refusals;
  std::optional<ConnectionDeadlines> deadlines;
  std::optional<Answerer> reads, changes;
  int listen_fd = -1;
  int port = 0;
  MHD_Daemon* daemon = nullptr;

  Impl(ControlRoutes& r, t_control_options o)
      : routes(r), options(std::move(o)), refusals(options.log) {}

  std::optional<Refusal> Admit(MHD_Connection* connection) const;
  MHD_Result Refuse(MHD_Connection* connection, Request& r, const Refusal& refusal);
  MHD_Result RefuseInBody(MHD_Connection* connection);
  MHD_Result Headers(MHD_Connection* connection, const char* url, const char* method,
                     const char* version, Request& r);
  MHD_Result Dispatch(MHD_Connection* connection, Request& r);

  static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t);
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* upload,
                           size_t* upload_size, void** request);
  static void* RequestLine(void* cls, const char* target, MHD_Connection* connection);
  static void Completed(void* cls, MHD_Connection* connection, void** request,
                        MHD_RequestTerminationCode);
  static void Notify(void* cls, MHD_Connection* connection, void** context,
                     MHD_ConnectionNotificationCode code);
};

// Without a token the API trusts whoever reaches loopback, so a web page in
// a browser on this host must not: browsers send Origin with what a page
// sends, and a page that rebound its own name to 127.0.0.1 sends that name
// as Host.
std::optional<Refusal> ControlServer::Impl::Admit(MHD_Connection* connection) const {
  if (options.token) {
    if (Control_TokenMatches(Header(connection, MHD_HTTP_HEADER_AUTHORIZATION), *options.token))
      return std::nullopt;
    return Refusal{401, "a bearer token is needed (Authorization: Bearer TOKEN)"};
  }
  if (HasHeader(connection, MHD_HTTP_HEADER_ORIGIN) ||
      !Control_IsLocalHost(Header(connection, MHD_HTTP_HEADER_HOST)))
    return Refusal{403, "requests from web pages are not answered"};
  return std::nullopt;
}

// Answered at once, before any body is read; the connection closes, so
// whatever the client still sends is never read.
MHD_Result ControlServer::Impl::Refuse(MHD_Connection* connection, Request& r,
                                       const Refusal& refusal) {
  Connection& c = ConnectionOf(connection);
  deadlines->Answering(c.fd);
  refusals.Refused(c.address, refusal.text);
  r.close = true;
  return Queue(connection, Reply_Of(Answer_Error(refusal.status, refusal.text)), true,
               refusal.status == 401 ? "Bearer" : nullptr);
}

// The library takes no answer once a body has begun: a chunked body that
// outgrows the limit is answered here on the socket, whose buffer is empty
// (the answer before was sent before this request was read), and the
// library is told to close the connection.
MHD_Result ControlServer::Impl::RefuseInBody(MHD_Connection* connection) {
  const Connection& c = ConnectionOf(connection);
  const std::string text = "the body is larger than 64 KiB";
  deadlines->Answering(c.fd);
  refusals.Refused(c.address, text);
  const t_reply reply = Reply_Of(Answer_Error(413, text));
  const std::string wire = "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Type: " +
                           reply.content_type + "\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  [[maybe_unused]] const ssize_t sent =
      ::send(c.fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return MHD_NO;
}

MHD_Result ControlServer::Impl::Headers(MHD_Connection* connection, const char* url,
                                        const char* method, const char* version, Request& r) {
  if (std::optional<Refusal> refusal = CheckLimits(connection, ConnectionOf(connection), method,
                                                   version))
    return Refuse(connection, r, *refusal);
  if (std::optional<Refusal> refusal = Admit(connection)) return Refuse(connection, r, *refusal);
  r.method = method;
  r.path = url;
  // A request with no length has no body; what follows it is no request
  // either, so the connection ends with the answer.
  r.close = (r.method == "POST" || r.method == "PUT") && !HasHeader(connection, MHD_HTTP_HEADER_CONTENT_LENGTH) &&
            !HasHeader(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  return MHD_YES;
}

// The library's thread only reads and writes; the routes run on the
// answering threads, the connection set aside meanwhile, so that a change
// that takes seconds holds up no one else.
MHD_Result ControlServer::Impl::Dispatch(MHD_Connection* connection, Request& r) {
  deadlines->Answering(ConnectionOf(connection).fd);
  Answerer& answerer = Routes_Changes(r.method) ? *changes : *reads;
  MHD_suspend_connection(connection);
  const bool posted = answerer.Post([this, connection, &r](bool stopping) {
    r.reply = stopping ? Reply_Of(Answer_Error(503, "the control API is stopping"))
                       : routes.Handle(r.method, r.path, r.body);
    MHD_resume_connection(connection);
  });
  if (posted) return MHD_YES;
  MHD_resume_connection(connection);
  r.reply = Reply_Of(Answer_Error(503, "the control API is stopping"));
  return MHD_YES;
}

MHD_Result ControlServer::Impl::Answer(void* cls, MHD_Connection* connection, const char* url,
                                       const char* method, const char* version,
                                       const char* upload, size_t* upload_size, void** request) {
  Impl& self = *static_cast<Impl*>(cls);
  if (!*request) {
    // The library holds it until Completed.
    auto r = std::make_unique<Request>();
    *request = r.get();
    return self.Headers(connection, url, method, version, *r.release());
  }
  Request& r = *static_cast<Request*>(*request);
  if (r.reply) return Queue(connection, *r.reply, r.close);
  if (*upload_size > 0) {
    if (r.body.size() + *upload_size > kMaxBodyBytes) return self.RefuseInBody(connection);
    r.body.append(upload, *upload_size);
    *upload_size = 0;
    return MHD_YES;
  }
  return self.Dispatch(connection, r);
}

MHD_Result ControlServer::Impl::Accept(void* cls, const sockaddr* address, socklen_t) {
  Impl& self = *static_cast<Impl*>(cls);
  const std::string from = AddressText(address);
  const std::string why = self.deadlines->Admit(from);
  if (why.empty()) return MHD_YES;
  self.refusals.Refused(from, why);
  return MHD_NO;
}

void* ControlServer::Impl::RequestLine(void*, const char* target, MHD_Connection* connection) {
  ConnectionOf(connection).target_bytes = std::strlen(target);
  return nullptr;
}

void ControlServer::Impl::Completed(void* cls, MHD_Connection* connection, void** request,
                                    MHD_RequestTerminationCode) {
  std::unique_ptr<Request>(static_cast<Request*>(*request)).reset();
  *request = nullptr;
  static_cast<Impl*>(cls)->deadlines->Answered(ConnectionOf(connection).fd);
}

void ControlServer::Impl::Notify(void* cls, MHD_Connection* connection, void** context,
                                 MHD_ConnectionNotificationCode code) {
  Impl& self = *static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    auto c = std::make_unique<Connection>(Connection{
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd,
        AddressText(info ? info->client_addr : nullptr)});
    self.deadlines->Opened(c->fd, c->address);
    *context = c.release();  // the library holds it until the connection closes
    return;
  }
  const std::unique_ptr<Connection> c(static_cast<Connection*>(*context));
  self.deadlines->Closed(c->fd);
  *context = nullptr;
}

ControlServer::ControlServer(ControlRoutes& routes, t_control_options options)
    : impl_(std::make_unique<Impl>(routes, std::move(options))) {}

ControlServer::~ControlServer() {
  Stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

// Only SO_REUSEADDR: with SO_REUSEPORT a second player could bind the same
// port and take half of the requests.
bool ControlServer::Bind(std::string& error) {
  const t_control_address& at = impl_->options.address;
  if (!Control_IsLoopback(at.address) && !impl_->options.token) {
    error = "the control API listens on " + at.address +
            " only with a bearer token: give --control-token-file FILE, or a loopback address";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(at.port));
  ::inet_pton(AF_INET, at.address.c_str(), &address.sin_addr);
  const int yes = 1;
  socklen_t size = sizeof address;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = "Control API: cannot listen on " + at.address + ":" + std::to_string(at.port) + ": " +
            std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(address.sin_port);
  return true;
}

int ControlServer::port() const {
  return impl_->port;
}

void ControlServer::Start() {
  Impl& s = *impl_;
  s.deadlines.emplace(s.refusals);
  s.reads.emplace();
  s.changes.emplace();
  // Started from a thread behind the sender threads, the library's thread
  // inherits that.
  std::thread([&s] {
    Thread_SetBackground();
    using Log = void* (*)(void*, const char*, MHD_Connection*);
    s.daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, &Impl::Accept, &s,
        &Impl::Answer, &s, MHD_OPTION_LISTEN_SOCKET, s.listen_fd, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(kMaxConnections + kClosingRoom), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(kIdleTime.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemoryBytes, MHD_OPTION_URI_LOG_CALLBACK, static_cast<Log>(&Impl::RequestLine),
        &s, MHD_OPTION_NOTIFY_COMPLETED, &Impl::Completed, &s, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::Notify, &s, MHD_OPTION_END);
  }).join();
  if (!s.daemon && s.options.log) s.options.log("Control API: the HTTP server did not start");
}

void ControlServer::Stop() {
  Impl& s = *impl_;
  // Every connection set aside is taken back before the library ends.
  if (s.reads) s.reads->Stop();
  if (s.changes) s.changes->Stop();
  if (s.daemon) {
    MHD_stop_daemon(s.daemon);  // closes the listening socket too
    s.daemon = nullptr;
    s.listen_fd = -1;
  }
  s.reads.reset();
  s.changes.reset();
  s.deadlines.reset();
}
