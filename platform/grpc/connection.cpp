/*
 * Carries the calls of a channel over one HTTP/2 connection: it dials, feeds what it reads to the
 * session, hands the session's events to the calls and writes out what the session produces. The
 * entry points used from other threads hop onto ex_, so the session and the call lists need no
 * lock of their own; the fields a call shares with its caller are guarded by that call's mutex. A
 * call sits in pending_ until there is a session, in waiting_ until a stream is free, in calls_
 * while it has a stream, and in resending_ while it pauses before another try. Whatever gives the
 * session something to send must be followed by flush, which also admits waiting calls.
 */
#include "platform/grpc/connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/grpc/channel.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::grpc::detail {

namespace {

// Awaited operations return their error code as a value instead of throwing, so a cancelled or
// failed wait continues at the next line, where the code checks it.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// The text goes both into the status and into its source error; it is copied into the source first
// because the status then moves it away.
Status transport_status(std::string detail) {
  auto src = std::make_shared<TransportError>(TransportError::Kind::Transport, detail);
  return Status(Code::Unavailable, std::move(detail), std::move(src));
}

}  // namespace

Connection::Connection(asio::any_io_executor ex, Endpoint ep, ConnectionOptions opts,
                       std::shared_ptr<asio::ssl::context> tls_ctx, Reroute reroute)
    : ex_(std::move(ex)),
      endpoint_(std::move(ep)),
      options_(std::move(opts)),
      tls_context_(std::move(tls_ctx)),
      reroute_(std::move(reroute)),
      socket_(ex_),
      keepalive_timer_(ex_) {}

Connection::~Connection() = default;

template <class F>
void Connection::on_worker(F fn) {
  // Runs fn inline when the caller is already on ex_ and queues it otherwise, so a caller on
  // another thread can't count on fn having run when this returns.
  asio::dispatch(ex_, std::move(fn));
}

// Both lambdas hold a reference to the connection, which keeps it alive until the coroutine has
// ended, even after its channel let go of it.
void Connection::spawn(asio::awaitable<void> (Connection::*step)()) {
  auto self = shared_from_this();
  auto body = [self, step]() { return ((*self).*step)(); };
  // A fault in the connection's own code ends the connection, not the process.
  auto done = [self](std::exception_ptr fault) {
    if (!fault) return;
    std::string what = runtime::fault_message(fault);
    runtime::report_fault("a gRPC connection", what);
    self->close(Status(Code::Internal, "internal fault in the connection: " + what));
  };
  asio::co_spawn(ex_, std::move(body), std::move(done));
}

void Connection::start() { spawn(&Connection::run); }

// Returns nothing on success and the failure text otherwise. It doesn't close the connection
// itself; run turns the text into the status the queued calls get.
asio::awaitable<std::optional<std::string>> Connection::dial() {
  asio::ip::tcp::resolver resolver(ex_);
  auto [rec, results] =
      co_await resolver.async_resolve(endpoint_.host, std::to_string(endpoint_.port), tuple_awaitable);
  if (rec) co_return "dns error: " + rec.message();
  // Each address in turn until one answers; the last failure is the one reported. The socket
  // is opened here rather than by asio::async_connect, which reports a socket it could not open
  // (a process out of descriptors) as "Operation aborted." instead of the system's error.
  std::error_code cec = asio::error::not_found;
  // With no address in the list the loop doesn't run and cec keeps its initial not_found, so the
  // dial fails instead of going on with an unopened socket.
  for (const auto& entry : results) {
    std::error_code ignored;
    // The socket may still be open from the previous address, and opening an open socket is an
    // error.
    socket_.close(ignored);
    const auto target = entry.endpoint();
    socket_.open(target.protocol(), cec);
    if (cec) continue;
    auto [connected] = co_await socket_.async_connect(target, tuple_awaitable);
    cec = connected;
    // An aborted connect means the deadline or close cancelled it, so the remaining addresses are
    // not tried.
    if (!cec || cec == asio::error::operation_aborted) break;
  }
  if (cec) co_return "tcp connect error: " + cec.message();
  std::error_code ignored;
  // Small frames such as pings and window updates go out without waiting for more data. A failure
  // here costs only latency, so it is ignored.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (!endpoint_.tls) co_return std::nullopt;

  tls_ = std::make_unique<asio::ssl::stream<Socket&>>(socket_, *tls_context_);
  SSL* ssl = tls_->native_handle();
  std::error_code aec;
  (void)asio::ip::make_address(endpoint_.host, aec);
  // An error means the host is a name, not an IP literal. A name is sent as SNI and checked
  // against the certificate's names; a literal is not allowed in SNI and is checked against the
  // certificate's IP addresses.
  if (aec) {
    SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
    SSL_set1_host(ssl, endpoint_.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint_.host.c_str());
  }
  tls_->set_verify_mode(asio::ssl::verify_peer);
  auto [hec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (hec) {
    std::string msg = "tls handshake error: " + hec.message();
    long verify = SSL_get_verify_result(ssl);
    // The handshake error alone says little about a rejected certificate, so the verifier's reason
    // is added in brackets.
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
  // A server that selects no protocol at all (length 0) is accepted; only one that names something
  // other than h2 is refused.
  if (alpn_len != 0 && std::string_view(reinterpret_cast<const char*>(alpn), alpn_len) != "h2") {
    co_return "tls error: server did not select HTTP/2 (ALPN)";
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> Connection::dial_deadline(std::chrono::milliseconds timeout) {
  asio::steady_timer t(ex_);
  t.expires_after(timeout);
  co_await t.async_wait(tuple_awaitable);
  co_return std::string("connect timed out");
}

asio::awaitable<void> Connection::run() {
  std::optional<std::string> failure;
  if (options_.connect_timeout) {
    using namespace asio::experimental::awaitable_operators;
    // dial reports failure as a value, not an exception, so a refused connection also ends the
    // race at once with its own text. Index 0 is the dial's result, index 1 the deadline's; the
    // loser is cancelled.
    auto r = co_await (dial() || dial_deadline(*options_.connect_timeout));
    failure = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
  } else {
    failure = co_await dial();
  }
  // The channel may have been shut down during the dial; close has then already ended the queued
  // calls.
  if (closed_) co_return;
  if (failure) {
    close(transport_status("error trying to connect: " + *failure));
    co_return;
  }
  // Creates the session, which keepalive uses without checking, so this has to come before the
  // spawn below.
  on_connected();
  if (options_.keepalive_interval) spawn(&Connection::keepalive);
  std::vector<std::uint8_t> buf(32768);
  for (;;) {
    auto [ec, n] = co_await read_some(asio::buffer(buf), tuple_awaitable);
    if (closed_) co_return;
    if (ec) {
      close(transport_status(ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                                 ? std::string("connection closed by server")
                                 : "connection error: " + ec.message()));
      co_return;
    }
    // Events reach their calls before a GOAWAY moves the waiting ones away, and flush comes last
    // to send what the session wants to answer. The loop goes on reading after a GOAWAY so that
    // streams still open can finish.
    session_->receive(buf.data(), n);
    deliver();
    if (session_->going_away()) {
      usable_ = false;
      release_waiting(Status(Code::Unavailable, "connection going away (GOAWAY)"));
    }
    flush();
  }
}

// Wakes every min(interval, timeout) and keeps at most one ping unanswered. With 5 s and 20 s and
// a stream open, the ping sent at 5 s is checked at 10, 15 and 20 s and closes the connection at
// 25 s. An answer seen at 10 s clears it, and the next ping goes out in the same round.
asio::awaitable<void> Connection::keepalive() {
  const auto interval = *options_.keepalive_interval;
  const auto timeout = options_.keepalive_timeout;
  bool outstanding = false;
  std::uint64_t baseline = 0;
  auto sent = std::chrono::steady_clock::now();
  for (;;) {
    keepalive_timer_.expires_after(std::min(interval, timeout));
    co_await keepalive_timer_.async_wait(tuple_awaitable);
    if (closed_) co_return;
    auto now = std::chrono::steady_clock::now();
    if (outstanding) {
      if (session_->ping_acks() != baseline) {
        outstanding = false;
      } else if (now - sent >= timeout) {
        close(transport_status("keep-alive ping timed out"));
        co_return;
      }
    }
    // Also while calls only wait for a stream (a node whose limit is 0): a node that died would
    // hold them for good.
    if (!outstanding && now - sent >= interval && (session_->open_streams() > 0 || !waiting_.empty())) {
      baseline = session_->ping_acks();
      session_->submit_ping();
      outstanding = true;
      sent = now;
      flush();
    }
  }
}

// Keeps a single write in progress: out_ backs the buffer being written and must not change until
// the write completes. A flush asked for meanwhile returns at once, and the completion handler
// flushes again, until the session has nothing more to send.
void Connection::flush() {
  if (writing_ || closed_ || !session_) return;
  admit();
  out_ = session_->take_output();
  // Taking the output frees slots (resets went out, streams withdrawn before their HEADERS
  // closed): the next waiting calls go with it.
  while (admit()) out_ += session_->take_output();
  // Taking the output may have ended streams (the session gave up on the connection).
  deliver();
  // A session that has ended closes the connection only once its output is empty, so its last
  // frames are written first.
  if (out_.empty()) {
    if (!session_->alive()) close(transport_status(kSessionEndedText));
    return;
  }
  writing_ = true;
  auto written = [self = shared_from_this()](std::error_code ec, std::size_t) {
    self->writing_ = false;
    if (self->closed_) return;
    if (ec) {
      self->close(transport_status("connection error: " + ec.message()));
      return;
    }
    self->flush();
  };
  write_all(asio::buffer(out_), std::move(written));
}

// Takes a call in whichever state the connection is: closed, still dialling, or with a session.
void Connection::open(Pending p) {
  on_worker([self = shared_from_this(), p = std::move(p)]() mutable {
    {
      std::lock_guard lk(p.call->mutex);
      // A call given up before this ran is in none of the lists, so a cancel that came earlier
      // found nothing to remove.
      if (p.call->cancelled) return;
    }
    if (self->closed_) {
      // Nothing was sent: the call may go to another connection.
      auto status = self->close_status_.value_or(transport_status("connection closed"));
      self->send_again(std::move(p), std::move(status));
    } else if (!self->session_) {
      self->pending_.push_back(std::move(p));
    } else {
      self->submit(std::move(p));
      self->flush();
    }
  });
}

// The probe is a call record without a request, used just to receive a status: OK once connected,
// else the reason the connection closed. Its flag keeps on_connected from submitting it as a call.
void Connection::wait_ready(std::shared_ptr<CallShared> probe) {
  on_worker([self = shared_from_this(), probe = std::move(probe)]() mutable {
    probe->probe = true;
    if (self->closed_) {
      complete(probe, self->close_status_.value_or(transport_status("connection closed")));
    } else if (self->session_) {
      complete(probe, Status());
    } else {
      self->pending_.push_back(Pending{std::move(probe), {}, {}, {}});
    }
  });
}

// Looks for the call where it can be: waiting for a stream, without a stream (queued before the
// connection or pausing before a resend), or on a stream, the one case that sends a reset.
void Connection::cancel(std::shared_ptr<CallShared> call) {
  on_worker([self = shared_from_this(), call = std::move(call)]() {
    if (call->waiting) {
      self->waiting_.erase(*call->waiting);
      call->waiting.reset();
      return;
    }
    if (call->stream_id == 0) {
      std::erase_if(self->pending_, [&](const Pending& p) { return p.call == call; });
      std::erase_if(self->resending_, [&](const auto& r) { return r.second.p.call == call; });
      return;
    }
    if (self->session_) {
      self->session_->cancel(call->stream_id);
      // With the record gone, deliver discards whatever still arrives for this stream.
      self->calls_.erase(call->stream_id);
      self->flush();
    }
  });
}

// Returning credit can make the session produce window updates, hence the flush. A call without a
// stream, such as one pausing before a resend, has no credit to return.
void Connection::taken(std::shared_ptr<CallShared> call, std::size_t n) {
  on_worker([self = shared_from_this(), call = std::move(call), n]() {
    if (self->session_ && call->stream_id != 0) {
      self->session_->message_taken(call->stream_id, n);
      self->flush();
    }
  });
}

// The counts are read in one handler on the worker, so they belong to the same moment. Without a
// session the last two keep their defaults. The callback runs on the worker too.
void Connection::records(std::function<void(ConnectionRecords)> done) {
  on_worker([self = shared_from_this(), done = std::move(done)]() {
    ConnectionRecords r;
    r.waiting = self->waiting_.size();
    r.streams = self->calls_.size();
    if (self->session_) {
      r.unsent_in_nghttp2 = self->session_->unsent_frames();
      r.settings_received = self->session_->settings_received();
    }
    done(r);
  });
}

void Connection::shutdown() {
  // Set on the caller's thread, so the connection is marked unusable before the worker gets to
  // close it.
  usable_ = false;
  on_worker([self = shared_from_this()]() {
    // Set before close, which reads it: a connection still open then ends its calls instead of
    // preparing them for another one.
    self->shut_down_ = true;
    self->close(transport_status("channel closed"));
  });
}

void Connection::on_connected() {
  session_.emplace(options_.session);
  auto queued = std::move(pending_);
  pending_.clear();
  // Submits in the order the calls were queued. While one stream is allowed, the first of three
  // calls gets it and the other two move to waiting_.
  for (auto& p : queued) {
    if (p.call->probe) {
      complete(p.call, Status());
    } else {
      submit(std::move(p));
    }
  }
  flush();
}

// Schedules another try, or ends the call with the given status when its tries are used up or
// there is no way to reroute it. The count lives in the call, so it carries over to the next
// connection.
void Connection::send_again(Pending p, Status end) {
  int times = 0;
  {
    std::lock_guard lk(p.call->mutex);
    if (p.call->cancelled) return;
    if (reroute_ && p.call->resends < kResends) times = ++p.call->resends;
  }
  if (times == 0) {
    complete(p.call, std::move(end));
    return;
  }
  // Back to no stream, so that cancel searches resending_ and doesn't reset a stream the call has
  // left.
  p.call->stream_id = 0;
  // `p.room` goes with `p` (when it still has one): the call is not in the queue any more.
  const auto key = next_resend_++;
  // The pause doubles with each try: the third gives 1 << 2 = 4, so 400 ms.
  asio::steady_timer timer(ex_, kFirstResendPause * (1 << (times - 1)));
  auto& waiting = resending_.emplace(key, Resending{std::move(p), std::move(end), std::move(timer)}).first->second;
  // The error code can be ignored because resend looks the key up: when the entry was erased, its
  // cancelled timer still calls back but finds nothing.
  waiting.timer.async_wait([self = shared_from_this(), key](std::error_code) { self->resend(key); });
}

void Connection::resend(std::uint64_t key) {
  auto it = resending_.find(key);
  if (it == resending_.end()) return;  // withdrawn (cancel) or ended (shutdown)
  Pending p = std::move(it->second.p);
  resending_.erase(it);
  {
    std::lock_guard lk(p.call->mutex);
    if (p.call->cancelled) return;
  }
  // closed_ is tested first because a connection that closed while dialling has no session to ask.
  // reroute_ is set here, since send_again stores no entry without it.
  if (closed_ || session_->going_away()) {
    usable_ = false;
    reroute_(std::move(p));
    return;
  }
  submit(std::move(p));
  flush();
}

// Needs a session, and leaves the flush to the caller so that several calls can go out in one
// write.
void Connection::submit(Pending p) {
  if (session_->going_away()) {
    // GOAWAY came before this call was sent: it belongs on another connection.
    send_again(std::move(p), Status(Code::Unavailable, "connection going away (GOAWAY)"));
    return;
  }
  // A new call goes behind those already waiting even when a stream is free, which keeps them in
  // order.
  if (waiting_.empty() && session_->can_open()) {
    open_stream(std::move(p));
    return;
  }
  auto call = p.call;
  auto& waiting = waiting_.emplace_back(WaitingCall{std::move(p), std::nullopt});
  // The call remembers its own place, so cancel and the time bound can remove it without a search.
  // Whoever takes it out of the list must reset this, or it would point at an erased entry.
  call->waiting = std::prev(waiting_.end());
  if (call->send_bound) {
    // Dropped with its place in the queue, which cancels it.
    auto& timer = waiting.send_bound.emplace(ex_, call->send_bound->by);
    timer.async_wait([self = shared_from_this(), call](std::error_code ec) {
      if (!ec) self->send_bound_passed(call);
    });
  }
}

// Opens streams for waiting calls, oldest first, and tells whether it took any from the queue.
// flush repeats it until it returns false, which must happen because each round shortens the
// queue.
bool Connection::admit() {
  bool opened = false;
  while (!waiting_.empty() && session_->can_open()) {
    Pending p = std::move(waiting_.front().p);
    p.call->waiting.reset();
    waiting_.pop_front();
    open_stream(std::move(p));
    opened = true;
  }
  return opened;
}

// The timer may have fired just before the call left the queue, so its callback can arrive late
// and has to check that the call still waits here. The reference is to the callback's own copy,
// which outlives the erased entry.
void Connection::send_bound_passed(const std::shared_ptr<CallShared>& call) {
  {
    // Another connection's call now (moved on): its fields are that connection's.
    std::lock_guard lk(call->mutex);
    if (call->conn.get() != this) return;
  }
  if (!call->waiting) return;  // it went out meanwhile
  waiting_.erase(*call->waiting);
  call->waiting.reset();
  complete(call, Status(Code::Unavailable, "call not sent: no stream of the connection came free within " +
                                               duration_text(call->send_bound->within)));
}

// Empties the queue after a GOAWAY or on close. Each call either gets another try, with this
// status kept as its end should none be left, or ends with it now.
void Connection::release_waiting(const Status& status) {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& w : waiting) {
    w.p.call->waiting.reset();
    if (may_send_again()) {
      send_again(std::move(w.p), status);
    } else {
      complete(w.p.call, status);
    }
  }
}

bool Connection::may_send_again() const {
  // A call that waited on a connection the node never spoke HTTP/2 on would most likely wait out
  // the same failure again on a new one.
  return !shut_down_ && (!closed_ || (session_ && session_->settings_received()));
}

void Connection::open_stream(Pending p) {
  // The frame moves into the session, while the head is only lent and then kept in calls_: a
  // resend needs both, and deliver gets the frame back from the session.
  auto id = session_->submit(p.head, std::move(p.frame));
  if (!id) {
    usable_ = false;
    complete(p.call, id.error());
    return;
  }
  p.call->stream_id = *id;
  calls_.emplace(*id, Open{std::move(p.call), std::move(p.head)});
  // `p.room` goes with `p`: the call has left the queue.
}

// The first end wins: a call that already has its final status keeps it. The notification comes
// after the lock is released, so the woken caller doesn't run into the held mutex.
void Connection::complete(const std::shared_ptr<CallShared>& call, Status status) {
  {
    std::lock_guard lk(call->mutex);
    if (!call->received.final) call->received.final = std::move(status);
  }
  call->notify.notify();
}

void Connection::deliver() {
  if (!session_) return;
  for (auto id : session_->take_touched()) {
    auto it = calls_.find(id);
    // The call was given up and its record erased; the session's record is released once the
    // stream's end has come in.
    if (it == calls_.end()) {
      auto* ev = session_->events(id);
      if (ev && ev->final) session_->release(id);
      continue;
    }
    auto events = session_->take_events(id);
    if (!events) continue;
    const bool ended = events->final.has_value();
    if (ended && may_send_again()) {
      // The node never processed the stream (nothing of it reached the call): it goes out again.
      if (auto body = session_->take_unprocessed(id)) {
        Pending again{std::move(it->second.call), std::move(it->second.head), std::move(*body), {}};
        calls_.erase(it);
        send_again(std::move(again), std::move(*events->final));
        continue;
      }
    }
    auto call = it->second.call;
    {
      // Messages and end are merged under one lock, so a reader can't see the end without the
      // messages that came with it.
      std::lock_guard lk(call->mutex);
      call->received.merge(std::move(*events));
    }
    call->notify.notify();
    if (ended) {
      session_->release(id);
      calls_.erase(it);
    }
  }
}

// Ends the connection once; later calls return at once, so the first status stays. closed_ is set
// before anything else because the steps below and the handlers still to come read it.
void Connection::close(Status status) {
  if (closed_) return;
  closed_ = true;
  usable_ = false;
  close_status_ = status;
  if (session_) {
    // Failing the streams through the session lets deliver pick out those the node never processed
    // and send them again. The loop over calls_ further down ends what is left.
    session_->fail_all(status);
    deliver();
  }
  auto queued = std::move(pending_);
  pending_.clear();
  for (auto& p : queued) complete(p.call, status);
  release_waiting(status);
  auto open_calls = std::move(calls_);
  calls_.clear();
  for (auto& [id, open] : open_calls) complete(open.call, status);
  // Otherwise the timers of these calls keep running, and resend hands each call to another
  // connection.
  if (shut_down_) {
    // The channel is closed: a call waiting to go out again ends as an open one.
    auto waiting = std::move(resending_);
    resending_.clear();
    for (auto& [key, r] : waiting) complete(r.p.call, status);
  }
  std::error_code ignored;
  // Ends a read or write still in progress with an error, and the timer's cancel wakes keepalive;
  // they find closed_ set and stop, which drops their references to the connection.
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  keepalive_timer_.cancel();
}

}  // namespace platform::grpc::detail
