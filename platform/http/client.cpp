#include "platform/http/client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <time.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/http/decoder.hpp"
#include "platform/http/head.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace platform::http {

std::string Error::to_string() const {
  std::string s;
  switch (kind_) {
    case Kind::Builder: s = "builder error"; break;
    case Kind::Request: s = "error sending request"; break;
    case Kind::Body: s = "request or response body error"; break;
    case Kind::Decode: s = "error decoding response body"; break;
    case Kind::Redirect: s = "error following redirect"; break;
    case Kind::Cancelled: s = "request cancelled"; break;
    case Kind::TooLong: s = "response body decodes past its size limit"; break;
    case Kind::Stacked: s = "response body is encoded more than once"; break;
    case Kind::Length: s = "response has conflicting Content-Length values"; break;
    case Kind::InvalidLength: s = "response has an invalid Content-Length value"; break;
    case Kind::Window:
      s = "response body declares a window of " + detail_ + " bytes, more than the " +
          std::to_string(BodyDecoder::kZstdWindowMax) + " bytes zstd allows";
      break;
  }
  if (url_) s += " for url (" + *url_ + ")";
  return s;
}

std::string Error::debug_string() const {
  if (detail_.empty() || kind_ == Kind::Window) return to_string();
  return to_string() + ": " + detail_;
}

namespace {

// A body buffer reserved up front never exceeds this; larger bodies grow as they arrive,
// so a server cannot make us allocate what it does not send.
constexpr std::size_t kMaxReserve = std::size_t{64} << 20;

// The trailer lines after a chunked body read at most, as much as libcurl lets a head hold.
// libcurl keeps every trailer line in its header store (where its cap on heads does not reach
// them) until the transfer's handle is freed; the client reads none of them.
constexpr std::uint64_t kMaxTrailerBytes = std::uint64_t{300} << 10;

// Process exit. OpenSSL's exit handler (registered by whoever first initialised the
// library: in a Python process, the interpreter's own ssl and hashlib modules) frees its
// global state while driver threads may still be inside a transfer. Every libcurl call
// that can reach the TLS layer is made inside this gate; an exit handler registered after
// OpenSSL's, and so run before it, closes the gate once the calls inside have returned.
// From then on those calls are skipped: transfers stop where they are, and handles are
// kept rather than freed (reachable, so that leak checkers do not count them).
class ExitGate {
 public:
  bool enter() {
    std::lock_guard lk(mutex_);
    if (closed_) return false;
    ++inside_;
    return true;
  }
  void leave() {
    std::lock_guard lk(mutex_);
    if (--inside_ == 0) left_.notify_all();
  }
  void close() {
    closing_.store(true);  // transfers inside stop at libcurl's next progress call
    std::unique_lock lk(mutex_);
    closed_ = true;
    left_.wait(lk, [this] { return inside_ == 0; });
  }
  // The process is exiting (read without the lock, from inside libcurl's callbacks).
  bool closing() const { return closing_.load(std::memory_order_relaxed); }
  void keep(void* p) noexcept {
    std::lock_guard lk(mutex_);
    try {
      kept_.push_back(p);
    } catch (...) {  // unreachable then, and still never freed
    }
  }
  // In a child made by fork(): the parent's threads that were inside are not in this process,
  // and one of them may have held the lock. What was kept stays kept.
  void forget_the_parents_threads() {
    new (&mutex_) std::mutex();
    new (&left_) std::condition_variable();
    inside_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;
  std::atomic<bool> closing_{false};
  unsigned inside_ = 0;
  std::vector<void*> kept_;
};

ExitGate* const g_exit_gate = new ExitGate();  // never destroyed: used until the process ends

ExitGate& exit_gate() { return *g_exit_gate; }

void forget_the_parents_transfers() { g_exit_gate->forget_the_parents_threads(); }
[[maybe_unused]] const int g_fork_hook = ::pthread_atfork(nullptr, nullptr, &forget_the_parents_transfers);

void close_exit_gate() { exit_gate().close(); }

// Inside the exit gate while it lives; false when the process is exiting.
class TlsUse {
 public:
  TlsUse() : entered_(exit_gate().enter()) {}
  ~TlsUse() {
    if (entered_) exit_gate().leave();
  }
  TlsUse(const TlsUse&) = delete;
  TlsUse& operator=(const TlsUse&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_;
};

// A driver thread's OpenSSL state (its error queue, its random generators), freed as the thread
// ends; OpenSSL's own thread-exit handler would free it later, under OpenSSL's lock, where a
// fork does not wait for it.
void end_tls_thread_state() {
  if (TlsUse tls; tls) OPENSSL_thread_stop();
}

// Frees `p` with `free` (a call into libcurl or OpenSSL), or keeps it once the process
// is exiting.
template <class T, class Free>
void free_tls_object(T* p, Free free) {
  if (p == nullptr) return;
  if (TlsUse tls; tls) {
    free(p);
    return;
  }
  exit_gate().keep(p);
}

struct StoreDeleter {
  void operator()(X509_STORE* s) const { free_tls_object(s, X509_STORE_free); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

CURLcode install_store(CURL*, void* ssl_ctx, void* userp) {
  // Replaces whatever trust store the TLS layer set up with ours.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(userp));
  return CURLE_OK;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// What a body coded in `coded` bytes may decode to under `e`.
std::uint64_t expansion_bound(const RequestOptions::Expansion& e, std::uint64_t coded) {
  return saturating_add(saturating_mul(coded, e.factor), e.allowance);
}

// Counts the calls of curl_multi_perform a driver thread has made: a transfer's turn is the
// part of one such call that libcurl spends on it.
thread_local std::uint64_t t_turns = 0;

// The processor time the calling thread has used so far, or nullopt where the system cannot
// tell. Unlike the wall clock it does not run while the thread waits for a processor.
std::optional<std::chrono::nanoseconds> thread_cpu_time() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// One request to one URL (a single hop of a redirect chain).
struct Hop {
  enum class State { Queued, Active, Done };
  // Why the progress callback stopped the transfer (libcurl then ends it with
  // CURLE_ABORTED_BY_CALLBACK).
  enum class Stop { None, Cancelled, TimedOut, ProxyRefused, HeldTheThread, Exiting };

  CURL* easy = nullptr;
  std::string url;
  bool reserve = false;
  std::optional<std::uint64_t> max_decoded;
  std::optional<RequestOptions::Expansion> max_expansion;
  std::optional<std::size_t> max_error;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds longest_turn{};
  std::atomic<bool> cancel_requested{false};  // set from the cancelling thread

  // Filled while the response arrives.
  ResponseHead head;
  long status = 0;
  bool head_done = false;
  ResponseHead::LengthFault length_fault{};  // stopped at the end of the final head
  bool discard_body = false;
  bool alloc_failed = false;
  bool too_long = false;  // stopped: a coded body decoded past its bound
  bool stacked = false;   // stopped: the body was sent in more than one coding
  bool cut = false;       // stopped: max_error bytes of an error body are kept
  bool trailers_cut = false;  // stopped after the body: trailers past kMaxTrailerBytes
  std::uint64_t trailer_bytes = 0;
  std::optional<std::string> undecodable;  // stopped: why the body could not be decoded
  std::optional<BodyDecoder> decoder;      // made at the first byte of a coded body
  std::uint64_t received = 0;              // body bytes as they came, coded
  std::vector<std::uint8_t> body;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::uint64_t turn = 0;  // the driver's turn in which the progress callback last began one
  std::optional<std::chrono::nanoseconds> turn_cpu_began;  // the thread's processor time then
  // When the processor time used in this turn is next read: it cannot pass longest_turn sooner.
  std::chrono::steady_clock::time_point turn_cpu_check;
  long proxy_status = 0;  // the proxy's answer to CONNECT that stopped the transfer
  Stop stopped = Stop::None;

  // Outcome.
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  bool not_started = false;  // no thread could be started to drive it

  State state = State::Queued;   // guarded by the driver's mutex
  std::function<void()> notify;  // posts the awaiting handler

  ~Hop() { free_tls_object(easy, curl_easy_cleanup); }  // frees its TLS sessions too

  bool success() const { return status >= 200 && status <= 299; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
    auto* h = static_cast<Hop*>(userp);
    if (h->head_done) {  // a trailer: the body has ended
      h->trailer_bytes += size * n;
      if (h->trailer_bytes <= kMaxTrailerBytes) return size * n;
      h->trailers_cut = true;
      return 0;
    }
    if (!h->head.line(std::string_view(data, size * n))) return size * n;
    long code = 0;
    curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &code);
    h->head.ended(code);
    if (h->head.final() && h->head.length_fault() != ResponseHead::LengthFault::None) {
      h->length_fault = h->head.length_fault();  // the response is not read, nor its connection kept
      return 0;
    }
    if (h->head.final()) {
      h->status = code;
      h->head_done = true;
      h->discard_body = is_redirect(code) && h->head.location().has_value();
    }
    return size * n;
  }

  // Keeps the next piece of the body as decoded; false stops the transfer.
  bool keep(std::span<const std::uint8_t> piece) {
    std::size_t keep = piece.size();
    std::uint64_t reserve_cap = kMaxReserve;
    if (!success() && max_error) {
      keep = std::min(piece.size(), *max_error - std::min(*max_error, body.size()));
      reserve_cap = std::min<std::uint64_t>(reserve_cap, *max_error);
    } else if (success() && decoder) {
      const std::uint64_t total = body.size() + std::uint64_t{piece.size()};
      const bool past_size = max_decoded && total > *max_decoded;
      const bool past_expansion = max_expansion && total > expansion_bound(*max_expansion, received);
      if (past_size || past_expansion) {
        too_long = true;
        body.clear();
        body.shrink_to_fit();
        return false;
      }
    }
    try {
      if (reserve && body.capacity() == 0 && head.content_length())
        body.reserve(static_cast<std::size_t>(std::min(*head.content_length(), reserve_cap)));
      body.insert(body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
    } catch (const std::bad_alloc&) {
      alloc_failed = true;
      body.clear();
      body.shrink_to_fit();
      return false;
    } catch (const std::length_error&) {
      alloc_failed = true;
      return false;
    }
    if (keep < piece.size()) {
      cut = true;
      return false;
    }
    return true;
  }

  // The body as it came (chunked framing undone by libcurl, nothing else), a piece of at most
  // CURL_MAX_WRITE_SIZE at a time; returning less than the piece stops the transfer.
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* userp) {
    auto* h = static_cast<Hop*>(userp);
    const std::size_t len = size * n;
    if (h->discard_body) return len;
    h->received += len;
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), len);
    if (h->head.coding_count() == 0) return h->keep(piece) ? len : 0;
    if (!h->decoder) {
      if (h->head.coding_count() > 1) {
        h->stacked = true;
        return 0;
      }
      const auto coding = coding_named(h->head.coding());
      if (!coding) {
        h->undecodable = "unknown coding \"" + h->head.coding() + "\"";
        return 0;
      }
      auto made = BodyDecoder::make(*coding);
      if (!made) {
        h->undecodable = std::move(made.error());
        return 0;
      }
      h->decoder.emplace(std::move(*made));
    }
    auto fed = h->decoder->feed(piece, [h](std::span<const std::uint8_t> out) { return h->keep(out); });
    if (!fed) {
      h->undecodable = std::move(fed.error());
      return 0;
    }
    return *fed ? len : 0;
  }

  Stop why_stop() {
    if (exit_gate().closing()) return Stop::Exiting;
    if (cancel_requested.load(std::memory_order_relaxed)) return Stop::Cancelled;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Stop::TimedOut;
    if (head_done) return Stop::None;
    // The status of a proxy's answer to CONNECT as libcurl has read it so far (0 until its status
    // line has been read, and without a tunnel). libcurl fails the tunnel for any status but 2xx,
    // but only at the answer's end, after reading its body a byte at a time for as long as it
    // comes, or after waiting for the rest of its head: the attempt ends here instead, once the
    // status line is read. Without credentials, or with the Basic ones sent at once (the only
    // scheme a request offers), a 407 is not answered by a second CONNECT.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (proxy_status != 0 && proxy_status / 100 != 2) return Stop::ProxyRefused;
    // Only before the head: a step of the body reads a bounded amount, but decoding what it read
    // may take long on a slow machine, and the transfer is sound. The processor time, not the
    // wall clock: on a busy or starved processor a sound step waits long for its turn to run.
    if (turn != t_turns) {
      turn = t_turns;
      turn_cpu_began = thread_cpu_time();
      turn_cpu_check = now + longest_turn;
    } else if (turn_cpu_began && now >= turn_cpu_check) {
      const auto used = thread_cpu_time().value_or(*turn_cpu_began) - *turn_cpu_began;
      if (used > longest_turn) return Stop::HeldTheThread;
      turn_cpu_check = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(longest_turn - used);
    }
    return Stop::None;
  }

  // libcurl checks a transfer's time limit, and sees a cancellation or the process's exit, only
  // between its steps, and some steps last as long as the peer sends: reading a proxy's answer to
  // CONNECT is one (it calls this for every byte, up to its cap on a head). So they are checked
  // here too, as are that answer's status and the processor time this transfer has kept the
  // driver's thread busy in the current turn.
  static int on_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* h = static_cast<Hop*>(userp);
    if (h->stopped == Stop::None) h->stopped = h->why_stop();
    return h->stopped == Stop::None ? 0 : 1;  // not CURL_PROGRESSFUNC_CONTINUE: that prints libcurl's meter
  }
};

std::atomic<unsigned> g_failing_starts{0};

// Runs `fn` on a new driver thread of the blocking pool; throws when none can be had.
void start_driver_thread(std::function<void()> fn) {
  for (unsigned n = g_failing_starts.load(); n > 0;) {
    if (g_failing_starts.compare_exchange_weak(n, n - 1))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "cannot start a driver thread");
  }
  runtime::post_blocking(std::move(fn));
}

// Drives the transfers of one connection pool. A loop runs on a blocking-pool thread
// while transfers are in flight; other threads hand it work through the queue and wake
// it. At most one loop runs at a time: whether it goes idle is decided under the mutex,
// in the same step that tells `submit` to start a new one.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  explicit Driver(CURLM* multi) : multi_(multi) {}
  ~Driver() { free_tls_object(multi_, curl_multi_cleanup); }  // closes the pool's connections
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void submit(const std::shared_ptr<Hop>& hop) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lk(mutex_);
      queued_.push_back(hop);
      if (running_) {
        curl_multi_wakeup(multi_);
        return;
      }
      running_ = true;
      generation = ++generation_;
    }
    try {
      start_driver_thread([self = shared_from_this(), generation] { self->run(generation); });
      return;
    } catch (const std::exception&) {
    }
    // No thread to drive the pool: fail what waits for it rather than leave it queued
    // behind a loop that never comes, and let the next submit try again.
    std::vector<std::shared_ptr<Hop>> failed;
    {
      std::lock_guard lk(mutex_);
      if (generation_ == generation && running_ && claimed_ != generation) {
        running_ = false;
        failed.swap(queued_);
        for (auto& h : failed) {
          h->not_started = true;
          h->state = Hop::State::Done;
        }
      }
    }
    for (auto& h : failed) h->notify();
  }

  void cancel(const std::shared_ptr<Hop>& hop) {
    std::shared_ptr<Hop> done;
    {
      std::lock_guard lk(mutex_);
      if (hop->state == Hop::State::Done) return;
      if (hop->state == Hop::State::Queued) {
        auto it = std::find(queued_.begin(), queued_.end(), hop);
        if (it != queued_.end()) queued_.erase(it);
        hop->state = Hop::State::Done;
        hop->cancelled = true;
        done = hop;
      } else {
        // Seen by the progress callback should the transfer be inside a step that lasts;
        // otherwise the loop removes it at its next turn.
        hop->cancel_requested = true;
        cancelling_.push_back(hop);
        curl_multi_wakeup(multi_);
      }
    }
    if (done) done->notify();
  }

 private:
  void finish(const std::shared_ptr<Hop>& hop) {
    {
      std::lock_guard lk(mutex_);
      hop->state = Hop::State::Done;
    }
    hop->notify();
  }

  // The process is exiting: the loop ends where it is, and the pool stays reachable
  // with the transfers and awaiting operations it holds, which would otherwise be
  // garbage to leak checkers (they refer to one another, and to nothing else).
  void stay_at_exit() noexcept {
    try {
      exit_gate().keep(new std::shared_ptr<Driver>(shared_from_this()));
    } catch (...) {
    }
  }

  // `generation`: the start this loop belongs to. A start reported as failed may still
  // have its task run (queued after all): late, it finds a newer generation or none
  // running and leaves the pool alone; early, it claims the pool first and the failure
  // is not acted on.
  void run(std::uint64_t generation) {
    {
      std::lock_guard lk(mutex_);
      if (generation != generation_ || !running_ || claimed_ == generation) return;
      claimed_ = generation;
    }
    // A fork waits between two turns of the loop, where no TLS or libcurl call is under way.
    runtime::ForkParking parking([multi = multi_] { curl_multi_wakeup(multi); });
    for (;;) {
      parking.point();
      std::vector<std::shared_ptr<Hop>> cancelled;
      bool idle = false;
      {
        std::lock_guard lk(mutex_);
        TlsUse tls;
        if (!tls) return stay_at_exit();
        for (auto& h : queued_) {
          if (curl_multi_add_handle(multi_, h->easy) == CURLM_OK) {
            h->state = Hop::State::Active;
            active_.emplace(h->easy, h);
          } else {
            h->result = CURLE_FAILED_INIT;
            h->state = Hop::State::Done;
            cancelled.push_back(h);  // completes below, with its failure
          }
        }
        queued_.clear();
        for (auto& h : cancelling_) {
          auto it = active_.find(h->easy);
          if (it == active_.end()) continue;
          curl_multi_remove_handle(multi_, h->easy);
          active_.erase(it);
          h->cancelled = true;
          h->state = Hop::State::Done;
          cancelled.push_back(h);
        }
        cancelling_.clear();
        // From the moment running_ is cleared, a submit may start the next loop on
        // this multi handle: this one must not touch it any more.
        idle = active_.empty();
        if (idle) running_ = false;
      }
      for (auto& h : cancelled) h->notify();
      if (idle) return;

      std::vector<std::shared_ptr<Hop>> done;
      {
        TlsUse tls;
        if (!tls) return stay_at_exit();
        int still = 0;
        ++t_turns;
        curl_multi_perform(multi_, &still);
        if (exit_gate().closing()) return stay_at_exit();  // what it stopped stays unfinished
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
          if (msg->msg != CURLMSG_DONE) continue;
          auto it = active_.find(msg->easy_handle);
          if (it == active_.end()) continue;
          auto hop = it->second;
          hop->result = msg->data.result;
          curl_multi_remove_handle(multi_, hop->easy);
          active_.erase(it);
          done.push_back(std::move(hop));
        }
      }
      for (auto& h : done) finish(h);
      if (!active_.empty()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Hop>> queued_;      // guarded by mutex_
  std::vector<std::shared_ptr<Hop>> cancelling_;  // guarded by mutex_
  bool running_ = false;                          // guarded by mutex_
  std::uint64_t generation_ = 0;                  // guarded by mutex_: starts so far
  std::uint64_t claimed_ = 0;                     // guarded by mutex_: the last one run
  std::map<CURL*, std::shared_ptr<Hop>> active_;  // the running loop's own
};

// Awaits one hop; cancelling the awaiting operation removes it from the pool.
template <class Token>
auto async_hop(std::shared_ptr<Driver> driver, std::shared_ptr<Hop> hop, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [](auto handler, std::shared_ptr<Driver> driver, std::shared_ptr<Hop> hop) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto h = std::make_shared<Handler>(std::move(handler));
        auto fired = std::make_shared<std::atomic<bool>>(false);
        hop->notify = [h, fired] {
          if (fired->exchange(true)) return;
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h] {
            asio::get_associated_cancellation_slot(*h).clear();
            std::move (*h)();
          });
        };
        if (slot.is_connected()) {
          std::weak_ptr<Driver> wd = driver;
          std::weak_ptr<Hop> wh = hop;
          slot.assign([wd, wh](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            auto d = wd.lock();
            auto hp = wh.lock();
            if (d && hp) d->cancel(hp);
          });
        }
        driver->submit(hop);
      },
      token, std::move(driver), std::move(hop));
}

std::once_flag g_curl_init;

}  // namespace

namespace testing {
void fail_driver_starts(unsigned n) { g_failing_starts.store(n); }
}  // namespace testing

struct Client::Shared {
  ClientOptions options;
  ProxySettings proxy;
  StorePtr store;
  std::shared_ptr<Driver> driver;
};

Result<Client, Error> Client::build(ClientOptions options) {
  std::call_once(g_curl_init, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // After the TLS layer's initialisation, so that it runs before the TLS layer's own
    // exit handler (handlers run in reverse order).
    std::atexit(close_exit_gate);
    runtime::on_blocking_thread_end(&end_tls_thread_state);
  });
  auto shared = std::make_shared<Shared>();
  shared->proxy = options.proxy ? *options.proxy : ProxySettings::from_env();
  // The process's store of the web roots, shared with every other client (read once).
  auto store = platform::tls::trust_store(options.extra_roots_pem);
  if (!store) return tl::unexpected(Error(Error::Kind::Builder, std::nullopt, store.error()));
  shared->store.reset(*store);
  CURLM* multi = curl_multi_init();
  if (!multi) return tl::unexpected(Error(Error::Kind::Builder, std::nullopt, "cannot create the connection pool"));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, options.max_idle_connections);
  shared->driver = std::make_shared<Driver>(multi);
  shared->options = std::move(options);
  return Client(std::move(shared));
}

const ProxySettings& Client::proxy_settings() const { return shared_->proxy; }

namespace {

// The header that announces zstd, made once and never freed (transfers use it until the
// process ends).
curl_slist* accept_zstd() {
  static curl_slist* const list = curl_slist_append(nullptr, "Accept-Encoding: zstd");
  return list;
}

// Sets up a hop's easy handle; false when libcurl refuses.
bool configure(Hop& h, X509_STORE* store, const std::optional<std::string>& proxy, long timeout_ms) {
  CURL* e = h.easy;
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
  set(CURLOPT_URL, h.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  // libcurl decodes nothing but chunked framing: without an accepted encoding it leaves
  // Content-Encoding alone, and with content decoding off it leaves the codings of
  // Transfer-Encoding too (which it would undo unasked). The client decodes (on_body).
  set(CURLOPT_HTTPHEADER, accept_zstd());
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_ERRORBUFFER, h.errbuf);
  set(CURLOPT_HEADERFUNCTION, &Hop::on_header);
  set(CURLOPT_HEADERDATA, &h);
  set(CURLOPT_WRITEFUNCTION, &Hop::on_body);
  set(CURLOPT_WRITEDATA, &h);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Hop::on_progress);
  set(CURLOPT_XFERINFODATA, &h);
  // Proxies: decided here from the settings read at build time; libcurl must not consult
  // the environment itself.
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // TLS: only our trust store, never the system's files.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &install_store);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(store));
  return ok && accept_zstd() != nullptr;
}

std::string too_long_detail(const Hop& h) {
  std::string s = "decoded past ";
  if (h.max_decoded) s += std::to_string(*h.max_decoded) + " bytes";
  if (h.max_decoded && h.max_expansion) s += " or ";
  if (h.max_expansion)
    s += std::to_string(h.max_expansion->factor) + " times the " + std::to_string(h.received) +
         " bytes received plus " + std::to_string(h.max_expansion->allowance);
  return s;
}

// libcurl refuses some invalid Content-Length values itself ("", ",7", "-7": whatever does not
// begin with a number once spaces are skipped), before the header callback sees the field.
bool refused_length(const Hop& h) {
  return !h.head_done && h.result == CURLE_WEIRD_SERVER_REPLY &&
         std::string_view(h.errbuf).starts_with("Invalid Content-Length");
}

std::string cause(const Hop& h) {
  if (h.stopped == Hop::Stop::TimedOut) return "operation timed out";
  if (h.stopped == Hop::Stop::ProxyRefused) return "CONNECT tunnel failed, response " + std::to_string(h.proxy_status);
  if (h.stopped == Hop::Stop::HeldTheThread)
    return "held the transfer thread for more than " + std::to_string(h.longest_turn.count()) +
           " ms of processor time in one turn";
  std::string s = curl_easy_strerror(h.result);
  if (h.errbuf[0]) s += std::string(" (") + h.errbuf + ")";
  return s;
}

}  // namespace

asio::awaitable<Result<Response, Error>> Client::get(url::Url target, RequestOptions options) const {
  using namespace std::chrono;
  auto shared = shared_;
  const auto limit = options.timeout.value_or(shared->options.timeout);
  const auto deadline = steady_clock::now() + limit;
  url::Url current = target;
  unsigned redirects = 0;
  for (;;) {
    // A cancellation that came between two hops: stop before starting the next one.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none)
      co_return tl::unexpected(Error(Error::Kind::Cancelled, current.href()));
    if (current.scheme() != "http" && current.scheme() != "https")
      co_return tl::unexpected(Error(Error::Kind::Builder, current.href(), "URL scheme is not allowed"));
    auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (remaining.count() <= 0)
      co_return tl::unexpected(Error(Error::Kind::Request, current.href(), "operation timed out"));

    auto hop = std::make_shared<Hop>();
    hop->url = current.href();
    hop->reserve = options.reserve_content_length;
    hop->max_decoded = options.max_decoded_body;
    hop->max_expansion = options.max_expansion;
    hop->max_error = options.max_error_body;
    hop->deadline = deadline;
    hop->longest_turn = shared->options.longest_turn;
    hop->easy = curl_easy_init();
    if (!hop->easy || !configure(*hop, shared->store.get(), shared->proxy.proxy_for(current),
                                 static_cast<long>(remaining.count())))
      co_return tl::unexpected(Error(Error::Kind::Builder, current.href(), "cannot set up the transfer"));

    co_await async_hop(shared->driver, hop, asio::use_awaitable);

    if (hop->cancelled || hop->stopped == Hop::Stop::Cancelled)
      co_return tl::unexpected(Error(Error::Kind::Cancelled, hop->url));
    if (hop->not_started)
      co_return tl::unexpected(Error(Error::Kind::Builder, hop->url, "cannot start a transfer thread"));
    if (hop->length_fault == ResponseHead::LengthFault::Conflicting)
      co_return tl::unexpected(Error(Error::Kind::Length, hop->url));
    if (hop->length_fault == ResponseHead::LengthFault::Invalid || refused_length(*hop))
      co_return tl::unexpected(Error(Error::Kind::InvalidLength, hop->url));
    if (!hop->head_done) {
      if (hop->result == CURLE_OK)
        co_return tl::unexpected(Error(Error::Kind::Request, hop->url, "no response"));
      co_return tl::unexpected(Error(Error::Kind::Request, hop->url, cause(*hop)));
    }
    if (hop->discard_body) {
      if (++redirects > shared->options.max_redirects)
        co_return tl::unexpected(Error(Error::Kind::Redirect, hop->url, "too many redirects"));
      auto next = url::parse(*hop->head.location(), &current);
      if (!next) co_return tl::unexpected(Error(Error::Kind::Redirect, hop->url, next.error().reason));
      current = std::move(*next);
      continue;
    }
    Response r;
    r.status = static_cast<std::uint16_t>(hop->status);
    r.url = hop->url;
    r.content_length = hop->head.content_length();
    // Trailers cut short stop the transfer after the body's end: the response is whole.
    const bool whole = hop->result == CURLE_OK || hop->trailers_cut;
    auto ended = whole && hop->decoder ? hop->decoder->finish() : Result<void, std::string>();
    if (!ended) {
      r.body = tl::unexpected(Error(Error::Kind::Decode, hop->url, std::move(ended.error())));
    } else if (whole || hop->cut) {
      r.body = std::move(hop->body);
      r.body_cut = hop->cut;
    } else if (hop->too_long) {
      r.body = tl::unexpected(Error(Error::Kind::TooLong, hop->url, too_long_detail(*hop)));
    } else if (hop->stacked) {
      r.body = tl::unexpected(
          Error(Error::Kind::Stacked, hop->url, std::to_string(hop->head.coding_count()) + " codings"));
    } else if (auto window = hop->decoder ? hop->decoder->refused_window() : std::nullopt) {
      r.body = tl::unexpected(Error(Error::Kind::Window, hop->url, std::to_string(*window)));
    } else if (hop->undecodable) {
      r.body = tl::unexpected(Error(Error::Kind::Decode, hop->url, std::move(*hop->undecodable)));
    } else {
      auto kind = hop->result == CURLE_BAD_CONTENT_ENCODING ? Error::Kind::Decode : Error::Kind::Body;
      r.body = tl::unexpected(
          Error(kind, hop->url, hop->alloc_failed ? std::string("out of memory") : cause(*hop)));
    }
    co_return r;
  }
}

}  // namespace platform::http
