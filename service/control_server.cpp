#include "service/control_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "platform/system.h"
#include "service/metrics.h"

namespace {

constexpr const char* kJsonType = "application/json";
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

void Send(httplib::Response& res, const t_answer& answer) {
  res.status = answer.status;
  if (!answer.body.is_null()) res.set_content(Json_Text(answer.body) + "\n", kJsonType);
}

void SendError(httplib::Response& res, int status, const std::string& text) {
  Send(res, Answer_Error(status, text));
}

const char* StatusText(int status) {
  switch (status) {
    case 404:
      return "no such route";
    case 413:
      return "the body is larger than 64 KiB";
    case 414:
      return "the request line is too long";
    default:
      return "the request could not be read";
  }
}

// Only SO_REUSEADDR: with the library's SO_REUSEPORT a second player could
// bind the same port and take half of the requests.
void SocketOptions(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

struct ControlServer::Impl {
  ControlRoutes& routes;
  t_control_options options;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<bool> ended{false};

  Impl(ControlRoutes& r, t_control_options o) : routes(r), options(std::move(o)) {}

  httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res);
  void AddRoutes();
};

// Without a token the API trusts whoever reaches loopback, so a web page in
// a browser on this host must not: browsers send Origin with what a page
// sends, and a page that rebound its own name to 127.0.0.1 sends that name
// as Host.
httplib::Server::HandlerResponse ControlServer::Impl::Admit(const httplib::Request& req,
                                                            httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  if (options.token) {
    if (Control_TokenMatches(req.get_header_value("Authorization"), *options.token))
      return R::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer");
    SendError(res, 401, "a bearer token is needed (Authorization: Bearer TOKEN)");
    return R::Handled;
  }
  if (req.has_header("Origin") || !Control_IsLocalHost(req.get_header_value("Host"))) {
    SendError(res, 403, "requests from web pages are not answered");
    return R::Handled;
  }
  return R::Unhandled;
}

void ControlServer::Impl::AddRoutes() {
  ControlRoutes& r = routes;
  auto row = [](const httplib::Request& req) { return std::string(req.matches[1]); };
  server.Get("/api/streams", [&r](const auto&, auto& res) { Send(res, r.ListStreams()); });
  server.Post("/api/streams",
              [&r](const auto& req, auto& res) { Send(res, r.AddStream(req.body)); });
  server.Get("/api/streams/([^/]+)",
             [&r, row](const auto& req, auto& res) { Send(res, r.GetStream(row(req))); });
  server.Put("/api/streams/([^/]+)", [&r, row](const auto& req, auto& res) {
    Send(res, r.ReplaceStream(row(req), req.body));
  });
  server.Delete("/api/streams/([^/]+)",
                [&r, row](const auto& req, auto& res) { Send(res, r.RemoveStream(row(req))); });
  server.Post("/api/streams/([^/]+)/stop",
              [&r, row](const auto& req, auto& res) { Send(res, r.StopStream(row(req))); });
  server.Post("/api/streams/([^/]+)/start",
              [&r, row](const auto& req, auto& res) { Send(res, r.StartStream(row(req))); });
  server.Put("/api/set", [&r](const auto& req, auto& res) { Send(res, r.LoadSet(req.body)); });
  server.Get("/metrics",
             [&r](const auto&, auto& res) { res.set_content(r.Metrics(), kMetricsContentType); });
}

ControlServer::ControlServer(ControlRoutes& routes, t_control_options options)
    : impl_(std::make_unique<Impl>(routes, std::move(options))) {
  httplib::Server& server = impl_->server;
  const int threads = impl_->options.threads;
  server.new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server.set_socket_options(SocketOptions);
  server.set_address_family(AF_INET);
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return impl_->Admit(req, res);
  });
  // Whatever the library refuses (no route, a body too large, a request it
  // cannot read) is answered as the routes answer.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        SendError(res, res.status, StatusText(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        SendError(res, 500, "the request could not be answered");
      });
  impl_->AddRoutes();
}

ControlServer::~ControlServer() {
  Stop();
}

bool ControlServer::Bind(std::string& error) {
  const t_control_address& at = impl_->options.address;
  if (!Control_IsLoopback(at.address) && !impl_->options.token) {
    error = "the control API listens on " + at.address +
            " only with a bearer token: give --control-token-file FILE, or a loopback address";
    return false;
  }
  httplib::Server& server = impl_->server;
  impl_->port = at.port == 0 ? server.bind_to_any_port(at.address)
                             : (server.bind_to_port(at.address, at.port) ? at.port : -1);
  if (impl_->port <= 0) {
    error = "the control API cannot listen on " + at.address + ":" + std::to_string(at.port) +
            ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int ControlServer::port() const {
  return impl_->port;
}

void ControlServer::Start() {
  impl_->thread = std::thread([impl = impl_.get()] {
    // Answers come behind the sender threads; the pool's workers, started
    // from here, inherit that.
    Thread_SetBackground();
    impl->server.listen_after_bind();
    impl->ended = true;
  });
}

void ControlServer::Stop() {
  if (!impl_->thread.joinable()) return;
  // The library's stop does nothing until its loop runs.
  while (!impl_->ended && !impl_->server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  impl_->thread.join();
}
