#include "platform/grpc/connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace platform::grpc::detail {

namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

Status transport_status(std::string detail) {
  auto src = std::make_shared<TransportError>(TransportError::Kind::Transport, detail);
  return Status(Code::Unavailable, std::move(detail), std::move(src));
}

// Name resolution, TCP connect and, for https, the TLS handshake. Returns the failure.
asio::awaitable<std::optional<std::string>> dial(std::shared_ptr<Connection> self) {
  asio::ip::tcp::resolver resolver(self->strand);
  auto [rec, results] = co_await resolver.async_resolve(
      self->endpoint.host, std::to_string(self->endpoint.port), tuple_awaitable);
  if (rec) co_return "dns error: " + rec.message();
  auto [cec, ep] = co_await asio::async_connect(self->socket, results, tuple_awaitable);
  if (cec) co_return "tcp connect error: " + cec.message();
  std::error_code ignored;
  self->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (!self->endpoint.tls) co_return std::nullopt;

  self->tls = std::make_unique<asio::ssl::stream<Connection::Socket&>>(self->socket,
                                                                         *self->tls_context);
  SSL* ssl = self->tls->native_handle();
  std::error_code aec;
  (void)asio::ip::make_address(self->endpoint.host, aec);
  if (aec) {
    SSL_set_tlsext_host_name(ssl, self->endpoint.host.c_str());
    SSL_set1_host(ssl, self->endpoint.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), self->endpoint.host.c_str());
  }
  self->tls->set_verify_mode(asio::ssl::verify_peer);
  auto [hec] = co_await self->tls->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (hec) {
    std::string msg = "tls handshake error: " + hec.message();
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      msg += " (";
      msg += X509_verify_cert_error_string(verify);
      msg += ")";
    }
    co_return msg;
  }
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  if (alpn_len != 0 && std::string_view(reinterpret_cast<const char*>(alpn), alpn_len) != "h2") {
    co_return "tls error: server did not select HTTP/2 (ALPN)";
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> dial_timer(std::shared_ptr<Connection> self,
                                                       std::chrono::milliseconds timeout) {
  asio::steady_timer t(self->strand);
  t.expires_after(timeout);
  co_await t.async_wait(tuple_awaitable);
  co_return std::string("connect timed out");
}

asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
  for (;;) {
    if (self->closed) co_return;
    std::string out = self->session->take_output();
    self->dispatch();
    if (out.empty()) {
      if (!self->session->alive()) {
        self->close(transport_status("connection closed"));
        co_return;
      }
      self->write_signal.expires_at(asio::steady_timer::time_point::max());
      co_await self->write_signal.async_wait(tuple_awaitable);
      continue;
    }
    std::error_code ec;
    if (self->tls) {
      std::tie(ec, std::ignore) = co_await asio::async_write(*self->tls, asio::buffer(out), tuple_awaitable);
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(self->socket, asio::buffer(out), tuple_awaitable);
    }
    if (ec) {
      self->close(transport_status("connection error: " + ec.message()));
      co_return;
    }
  }
}

asio::awaitable<void> keepalive_loop(std::shared_ptr<Connection> self) {
  auto interval = *self->options.keepalive_interval;
  auto timeout = self->options.keepalive_timeout;
  asio::steady_timer t(self->strand);
  bool outstanding = false;
  std::uint64_t baseline = 0;
  auto sent = std::chrono::steady_clock::now();
  for (;;) {
    t.expires_after(std::min(interval, timeout));
    co_await t.async_wait(tuple_awaitable);
    if (self->closed) co_return;
    auto now = std::chrono::steady_clock::now();
    if (outstanding) {
      if (self->session->ping_acks() != baseline) {
        outstanding = false;
      } else if (now - sent >= timeout) {
        self->close(transport_status("keep-alive ping timed out"));
        co_return;
      }
    }
    if (!outstanding && now - sent >= interval && self->session->open_streams() > 0) {
      baseline = self->session->ping_acks();
      self->session->submit_ping();
      outstanding = true;
      sent = now;
      self->kick_writer();
    }
  }
}

asio::awaitable<void> run_connection(std::shared_ptr<Connection> self) {
  std::optional<std::string> failure;
  if (self->options.connect_timeout) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (dial(self) || dial_timer(self, *self->options.connect_timeout));
    failure = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
  } else {
    failure = co_await dial(self);
  }
  if (self->closed) co_return;
  if (failure) {
    self->close(transport_status("error trying to connect: " + *failure));
    co_return;
  }
  self->on_connected();
  asio::co_spawn(self->strand, write_loop(self), asio::detached);
  if (self->options.keepalive_interval) {
    asio::co_spawn(self->strand, keepalive_loop(self), asio::detached);
  }
  std::vector<std::uint8_t> buf(32768);
  for (;;) {
    std::error_code ec;
    std::size_t n = 0;
    if (self->tls) {
      std::tie(ec, n) = co_await self->tls->async_read_some(asio::buffer(buf), tuple_awaitable);
    } else {
      std::tie(ec, n) = co_await self->socket.async_read_some(asio::buffer(buf), tuple_awaitable);
    }
    if (self->closed) co_return;
    if (ec) {
      self->close(transport_status(ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                                       ? std::string("connection closed by server")
                                       : "connection error: " + ec.message()));
      co_return;
    }
    self->session->receive(buf.data(), n);
    self->dispatch();
    if (self->session->going_away()) self->usable_ = false;
    self->kick_writer();
  }
}

}  // namespace

Connection::Connection(asio::any_io_executor ex, Endpoint ep, ConnectionOptions opts,
                       std::shared_ptr<asio::ssl::context> tls_ctx)
    : strand(asio::make_strand(ex)),
      endpoint(std::move(ep)),
      options(std::move(opts)),
      tls_context(std::move(tls_ctx)),
      socket(strand),
      write_signal(strand) {}

Connection::~Connection() = default;

void Connection::start() {
  asio::co_spawn(strand, run_connection(shared_from_this()), asio::detached);
}

void Connection::open(std::shared_ptr<CallShared> call, RequestHead head, std::string payload) {
  asio::post(strand, [self = shared_from_this(), call = std::move(call), head = std::move(head),
                      payload = std::move(payload)]() mutable {
    {
      std::lock_guard lk(call->mutex);
      if (call->cancelled) return;
    }
    if (self->closed) {
      // Nothing was sent: the call may go to a new connection.
      auto status = self->close_status.value_or(transport_status("connection closed"));
      if (!self->reroute_call(Pending{call, std::move(head), std::move(payload)})) {
        complete(call, std::move(status));
      }
    } else if (!self->session) {
      self->pending.push_back(Pending{std::move(call), std::move(head), std::move(payload)});
    } else {
      self->submit_now(call, std::move(head), std::move(payload));
    }
  });
}

void Connection::wait_ready(std::shared_ptr<CallShared> probe) {
  asio::post(strand, [self = shared_from_this(), probe = std::move(probe)]() mutable {
    probe->probe = true;
    if (self->closed) {
      self->complete(probe, self->close_status.value_or(transport_status("connection closed")));
    } else if (self->session) {
      self->complete(probe, Status());
    } else {
      self->pending.push_back(Pending{std::move(probe), {}, {}});
    }
  });
}

void Connection::cancel(std::shared_ptr<CallShared> call) {
  asio::post(strand, [self = shared_from_this(), call = std::move(call)]() {
    if (call->stream_id == 0) {
      std::erase_if(self->pending, [&](const Pending& p) { return p.call == call; });
      return;
    }
    if (self->session) {
      self->session->cancel(call->stream_id);
      self->calls.erase(call->stream_id);
      self->kick_writer();
    }
  });
}

void Connection::taken(std::shared_ptr<CallShared> call, std::size_t n) {
  asio::post(strand, [self = shared_from_this(), call = std::move(call), n]() {
    if (self->session && call->stream_id != 0) {
      self->session->message_taken(call->stream_id, n);
      self->kick_writer();
    }
  });
}

void Connection::shutdown() {
  usable_ = false;
  asio::post(strand, [self = shared_from_this()]() {
    self->close(transport_status("channel closed"));
  });
}

void Connection::on_connected() {
  session.emplace(options.session);
  auto queued = std::move(pending);
  pending.clear();
  for (auto& p : queued) {
    if (p.call->probe) {
      complete(p.call, Status());
    } else {
      submit_now(p.call, std::move(p.head), std::move(p.payload));
    }
  }
}

bool Connection::reroute_call(Pending p) {
  usable_ = false;
  if (!reroute) return false;
  {
    std::lock_guard lk(p.call->mutex);
    if (p.call->cancelled) return true;
    if (++p.call->reroutes > 3) return false;
  }
  reroute(std::move(p));
  return true;
}

void Connection::submit_now(const std::shared_ptr<CallShared>& call, RequestHead head,
                            std::string payload) {
  if (session->going_away()) {
    // GOAWAY came before this call was sent: it belongs on a new connection.
    if (reroute_call(Pending{call, std::move(head), std::move(payload)})) return;
    complete(call, Status(Code::Unavailable, "connection going away (GOAWAY)"));
    return;
  }
  auto id = session->submit(head, std::move(payload));
  if (!id) {
    usable_ = false;
    complete(call, id.error());
    return;
  }
  call->stream_id = *id;
  calls.emplace(*id, call);
  kick_writer();
}

void Connection::complete(const std::shared_ptr<CallShared>& call, Status status) {
  {
    std::lock_guard lk(call->mutex);
    if (!call->final) call->final = std::move(status);
  }
  call->notify.notify();
}

void Connection::dispatch() {
  if (!session) return;
  for (auto id : session->take_touched()) {
    auto* ev = session->events(id);
    auto it = calls.find(id);
    if (it == calls.end()) {
      if (ev && ev->final) session->release(id);
      continue;
    }
    if (!ev) continue;
    auto call = it->second;
    bool done = false;
    {
      std::lock_guard lk(call->mutex);
      if (ev->headers_ready && !call->headers_ready) {
        call->headers_ready = true;
        call->trailers_only = ev->trailers_only;
        call->headers = std::move(ev->headers);
      }
      while (!ev->messages.empty()) {
        call->messages.push_back(std::move(ev->messages.front()));
        ev->messages.pop_front();
      }
      if (ev->final && !call->final) {
        call->final = std::move(*ev->final);
        done = true;
      }
    }
    call->notify.notify();
    if (done) {
      session->release(id);
      calls.erase(it);
    }
  }
}

void Connection::kick_writer() { write_signal.cancel(); }

void Connection::close(Status status) {
  if (closed) return;
  closed = true;
  usable_ = false;
  close_status = status;
  if (session) {
    session->fail_all(status);
    dispatch();
  }
  for (auto& p : pending) complete(p.call, status);
  pending.clear();
  for (auto& [id, call] : calls) complete(call, status);
  calls.clear();
  std::error_code ignored;
  socket.shutdown(Socket::shutdown_both, ignored);
  socket.close(ignored);
  write_signal.cancel();
}

}  // namespace platform::grpc::detail
