#pragma once
// Asynchronous locks for coroutines: a fair read-write lock, a mutex and a counting
// semaphore built on it, and a notification flag. Waiting is cancellable through the
// awaiting operation's cancellation slot; a cancellation that races a grant gives the lock
// back. The coroutine forms (read(), write(), lock(), acquire(), wait()) take a free lock or
// a pending notification at once, without suspending.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/core/result.hpp"

namespace platform::runtime {

class LockGuard;

namespace detail {

struct Waiter {
  enum class State { Queued, Granted, Done };
  explicit Waiter(bool exclusive) : exclusive(exclusive) {}
  virtual ~Waiter() = default;
  // Called without the core's mutex held.
  virtual void on_granted() = 0;
  virtual void on_aborted() = 0;
  const bool exclusive;
  State state = State::Queued;          // guarded by LockCore::mutex
  bool cancelled_after_grant = false;   // guarded by LockCore::mutex
};

// Shared state of a lock. Grants go in arrival order: a waiting writer keeps later
// readers waiting, and consecutive readers at the head are granted together, up to
// `max_readers` shared holders at once.
class LockCore : public std::enable_shared_from_this<LockCore> {
 public:
  explicit LockCore(std::size_t max_readers = static_cast<std::size_t>(-1)) : max_readers_(max_readers) {}
  // Takes the lock at once when nobody holds or waits for it in a conflicting way,
  // else queues `w`. Returns true when taken at once (state becomes Granted).
  bool acquire_or_enqueue(const std::shared_ptr<Waiter>& w);
  bool try_acquire(bool exclusive);
  void release(bool exclusive);
  void cancel(const std::shared_ptr<Waiter>& w);
  // Marks a granted waiter done; returns whether a cancellation came after the grant.
  bool finish(Waiter& w);
  std::size_t waiting() const;

 private:
  bool compatible(bool exclusive) const {
    return exclusive ? (!writer_ && readers_ == 0) : (!writer_ && readers_ < max_readers_);
  }
  // Moves grantable waiters from the head of the queue into `out`; needs mutex_.
  void grant_from_head(std::deque<std::shared_ptr<Waiter>>& out);
  mutable std::mutex mutex_;
  const std::size_t max_readers_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace detail

// Holds one acquisition of a lock; releases it when destroyed. Move-only.
class LockGuard {
 public:
  LockGuard() = default;
  LockGuard(std::shared_ptr<detail::LockCore> core, bool exclusive)
      : core_(std::move(core)), exclusive_(exclusive) {}
  LockGuard(LockGuard&& o) noexcept : core_(std::move(o.core_)), exclusive_(o.exclusive_) {}
  LockGuard& operator=(LockGuard&& o) noexcept {
    if (this != &o) {
      release();
      core_ = std::move(o.core_);
      exclusive_ = o.exclusive_;
    }
    return *this;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { release(); }
  bool owns_lock() const { return core_ != nullptr; }
  explicit operator bool() const { return owns_lock(); }
  void release() {
    if (auto c = std::move(core_)) c->release(exclusive_);
    core_.reset();
  }

 private:
  std::shared_ptr<detail::LockCore> core_;
  bool exclusive_ = false;
};

namespace detail {

template <class Handler>
class WaiterImpl final : public Waiter, public std::enable_shared_from_this<WaiterImpl<Handler>> {
 public:
  WaiterImpl(std::shared_ptr<LockCore> core, bool exclusive, Handler h)
      : Waiter(exclusive), core_(std::move(core)), handler_(std::move(h)) {}

  void start() {
    auto slot = asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) {
      std::weak_ptr<WaiterImpl> weak = this->shared_from_this();
      std::weak_ptr<LockCore> core = core_;
      slot.assign([weak, core](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto w = weak.lock();
        auto c = core.lock();
        if (w && c) c->cancel(w);
      });
    }
    if (core_->acquire_or_enqueue(this->shared_from_this())) on_granted();
  }

  void on_granted() override {
    guard_.emplace(core_, exclusive);
    auto self = this->shared_from_this();
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [self]() { self->deliver(); });
  }

  void on_aborted() override {
    auto self = this->shared_from_this();
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [self]() {
      asio::get_associated_cancellation_slot(self->handler_).clear();
      std::move(self->handler_)(std::error_code(asio::error::operation_aborted), LockGuard());
    });
  }

 private:
  void deliver() {
    bool cancelled = core_->finish(*this);
    asio::get_associated_cancellation_slot(handler_).clear();
    if (cancelled) {
      guard_.reset();
      std::move(handler_)(std::error_code(asio::error::operation_aborted), LockGuard());
    } else {
      LockGuard g = std::move(*guard_);
      guard_.reset();
      std::move(handler_)(std::error_code(), std::move(g));
    }
  }

  std::shared_ptr<LockCore> core_;
  Handler handler_;
  // Holds a granted lock until delivery; if the delivery is dropped unrun, the lock
  // goes back with this waiter.
  std::optional<LockGuard> guard_;
};

template <class Token>
auto async_acquire(const std::shared_ptr<LockCore>& core, bool exclusive, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, LockGuard)>(
      [core, exclusive](auto handler) {
        using H = std::decay_t<decltype(handler)>;
        auto w = std::make_shared<WaiterImpl<H>>(core, exclusive, std::move(handler));
        w->start();
      },
      token);
}

asio::awaitable<Result<LockGuard, std::error_code>> acquire(std::shared_ptr<LockCore> core,
                                                            bool exclusive);

}  // namespace detail

// A fair asynchronous read-write lock. Handlers complete with
// (std::error_code, LockGuard); the error is operation_aborted on cancellation.
class AsyncRwLock {
 public:
  AsyncRwLock() : core_(std::make_shared<detail::LockCore>()) {}
  template <class Token>
  auto async_read(Token&& token) {
    return detail::async_acquire(core_, false, std::forward<Token>(token));
  }
  template <class Token>
  auto async_write(Token&& token) {
    return detail::async_acquire(core_, true, std::forward<Token>(token));
  }
  asio::awaitable<Result<LockGuard, std::error_code>> read() { return detail::acquire(core_, false); }
  asio::awaitable<Result<LockGuard, std::error_code>> write() { return detail::acquire(core_, true); }
  std::optional<LockGuard> try_read();
  std::optional<LockGuard> try_write();
  std::size_t waiting() const { return core_->waiting(); }

 private:
  std::shared_ptr<detail::LockCore> core_;
};

// A fair counting semaphore: at most `permits` holders at once, the others served in
// arrival order. A LockGuard holds one permit.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits) : core_(std::make_shared<detail::LockCore>(permits)) {}
  template <class Token>
  auto async_acquire(Token&& token) {
    return detail::async_acquire(core_, false, std::forward<Token>(token));
  }
  asio::awaitable<Result<LockGuard, std::error_code>> acquire() { return detail::acquire(core_, false); }
  std::optional<LockGuard> try_acquire();
  std::size_t waiting() const { return core_->waiting(); }

 private:
  std::shared_ptr<detail::LockCore> core_;
};

// A fair asynchronous mutex (FIFO).
class AsyncMutex {
 public:
  template <class Token>
  auto async_lock(Token&& token) {
    return lock_.async_write(std::forward<Token>(token));
  }
  asio::awaitable<Result<LockGuard, std::error_code>> lock() { return lock_.write(); }
  std::optional<LockGuard> try_lock() { return lock_.try_write(); }
  std::size_t waiting() const { return lock_.waiting(); }

 private:
  AsyncRwLock lock_;
};

// A wake-up flag for one waiter at a time: notify() sets it, a wait completes once the
// flag is set and clears it. Cancellable like the locks. Thread-safe.
class Notify {
 public:
  Notify();
  void notify();
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [st = state_](auto handler) { start_wait(st, std::move(handler)); }, token);
  }
  // Waits; returns false when cancelled.
  asio::awaitable<bool> wait() { return wait_on(state_); }

  struct WaitBase {
    virtual ~WaitBase() = default;
    virtual void complete(std::error_code ec) = 0;
  };
  struct State {
    std::mutex mutex;
    bool pending = false;
    std::shared_ptr<WaitBase> waiter;
  };

  static asio::awaitable<bool> wait_on(std::shared_ptr<State> st);
  // Takes a pending notification; false when there is none.
  static bool try_take(State& st);

  template <class Handler>
  struct WaitImpl final : WaitBase {
    explicit WaitImpl(Handler h) : handler(std::move(h)) {}
    void complete(std::error_code ec) override {
      auto ex = asio::get_associated_executor(handler);
      auto h = std::make_shared<Handler>(std::move(handler));
      asio::post(ex, [h, ec]() {
        asio::get_associated_cancellation_slot(*h).clear();
        std::move(*h)(ec);
      });
    }
    Handler handler;
  };
  template <class Handler>
  static void start_wait(const std::shared_ptr<State>& st, Handler handler) {  // NOLINT
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto w = std::make_shared<WaitImpl<Handler>>(std::move(handler));
    if (slot.is_connected()) {
      std::weak_ptr<State> weak_st = st;
      std::weak_ptr<WaitBase> weak_w = w;
      slot.assign([weak_st, weak_w](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto s = weak_st.lock();
        auto ww = weak_w.lock();
        if (!s || !ww) return;
        {
          std::lock_guard lk(s->mutex);
          if (s->waiter != ww) return;
          s->waiter.reset();
        }
        ww->complete(asio::error::operation_aborted);
      });
    }
    bool ready = false;
    {
      std::lock_guard lk(st->mutex);
      if (st->pending) {
        st->pending = false;
        ready = true;
      } else {
        st->waiter = w;
      }
    }
    if (ready) w->complete(std::error_code());
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
