#include "platform/runtime/runtime.hpp"

#include <sched.h>

#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/runtime/lock.hpp"

namespace platform::runtime {

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned ceil_div(long long a, long long b) {
  long long v = (a + b - 1) / b;
  return v < 1 ? 1u : static_cast<unsigned>(v);
}

}  // namespace

std::optional<unsigned> cgroup_cpu_limit(const std::string& root) {
  // cgroup v2: "max 100000" or "<quota> <period>"
  if (auto s = read_file(root + "/cpu.max")) {
    std::istringstream in(*s);
    std::string quota;
    long long period = 0;
    if (in >> quota >> period && quota != "max" && period > 0) {
      try {
        long long q = std::stoll(quota);
        if (q > 0) return ceil_div(q, period);
      } catch (...) {
      }
    }
    return std::nullopt;
  }
  auto q = read_file(root + "/cpu/cpu.cfs_quota_us");
  auto p = read_file(root + "/cpu/cpu.cfs_period_us");
  if (q && p) {
    try {
      long long quota = std::stoll(*q);
      long long period = std::stoll(*p);
      if (quota > 0 && period > 0) return ceil_div(quota, period);
    } catch (...) {
    }
  }
  return std::nullopt;
}

unsigned available_parallelism() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (auto limit = cgroup_cpu_limit("/sys/fs/cgroup")) n = std::min(n == 0 ? *limit : n, *limit);
  return n == 0 ? 1 : n;
}

namespace {

struct Runtime {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  unsigned workers = available_parallelism();
  Runtime() {
    for (unsigned i = 0; i < workers; ++i) {
      std::thread([this] { ctx.run(); }).detach();
    }
  }
};

Runtime& runtime() {
  // Never destroyed: worker threads end with the process.
  static Runtime* rt = new Runtime();
  return *rt;
}

class BlockingPool {
 public:
  void post(std::function<void()> fn) {
    std::unique_lock lk(mutex_);
    tasks_.push_back(std::move(fn));
    if (idle_ > 0) {
      cv_.notify_one();
    } else if (threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { worker(); }).detach();
    }
  }

 private:
  static constexpr unsigned kMaxThreads = 512;
  void worker() {
    std::unique_lock lk(mutex_);
    for (;;) {
      if (!tasks_.empty()) {
        auto fn = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        fn();
        fn = nullptr;
        lk.lock();
        continue;
      }
      ++idle_;
      bool woke = cv_.wait_for(lk, std::chrono::seconds(10), [this] { return !tasks_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace

asio::io_context& io_context() { return runtime().ctx; }
asio::any_io_executor executor() { return runtime().ctx.get_executor(); }
unsigned worker_count() { return runtime().workers; }
void post_blocking(std::function<void()> fn) { blocking_pool().post(std::move(fn)); }

// ---- locks

namespace detail {

bool LockCore::acquire_or_enqueue(const std::shared_ptr<Waiter>& w) {
  std::lock_guard lk(mutex_);
  if (queue_.empty() && compatible(w->exclusive)) {
    if (w->exclusive) writer_ = true; else ++readers_;
    w->state = Waiter::State::Granted;
    return true;
  }
  queue_.push_back(w);
  return false;
}

bool LockCore::try_acquire(bool exclusive) {
  std::lock_guard lk(mutex_);
  if (!queue_.empty() || !compatible(exclusive)) return false;
  if (exclusive) writer_ = true; else ++readers_;
  return true;
}

void LockCore::grant_from_head(std::deque<std::shared_ptr<Waiter>>& out) {
  while (!queue_.empty()) {
    auto& w = queue_.front();
    if (!compatible(w->exclusive)) break;
    if (w->exclusive) writer_ = true; else ++readers_;
    w->state = Waiter::State::Granted;
    out.push_back(std::move(w));
    queue_.pop_front();
    if (writer_) break;
  }
}

void LockCore::release(bool exclusive) {
  std::deque<std::shared_ptr<Waiter>> granted;
  {
    std::lock_guard lk(mutex_);
    if (exclusive) writer_ = false; else --readers_;
    grant_from_head(granted);
  }
  for (auto& w : granted) w->on_granted();
}

void LockCore::cancel(const std::shared_ptr<Waiter>& w) {
  std::deque<std::shared_ptr<Waiter>> granted;
  bool aborted = false;
  {
    std::lock_guard lk(mutex_);
    if (w->state == Waiter::State::Queued) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == w) {
          queue_.erase(it);
          break;
        }
      }
      w->state = Waiter::State::Done;
      aborted = true;
      // A cancelled writer may have been holding back readers behind it.
      grant_from_head(granted);
    } else if (w->state == Waiter::State::Granted) {
      w->cancelled_after_grant = true;
    }
  }
  if (aborted) w->on_aborted();
  for (auto& g : granted) g->on_granted();
}

bool LockCore::finish(Waiter& w) {
  std::lock_guard lk(mutex_);
  w.state = Waiter::State::Done;
  return w.cancelled_after_grant;
}

std::size_t LockCore::waiting() const {
  std::lock_guard lk(mutex_);
  return queue_.size();
}

asio::awaitable<Result<LockGuard, std::error_code>> acquire(std::shared_ptr<LockCore> core,
                                                            bool exclusive) {
  auto [ec, guard] = co_await async_acquire(core, exclusive, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return unexpected(ec);
  co_return std::move(guard);
}

}  // namespace detail

std::optional<LockGuard> AsyncRwLock::try_read() {
  if (!core_->try_acquire(false)) return std::nullopt;
  return LockGuard(core_, false);
}

std::optional<LockGuard> AsyncRwLock::try_write() {
  if (!core_->try_acquire(true)) return std::nullopt;
  return LockGuard(core_, true);
}

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify() {
  std::shared_ptr<WaitBase> w;
  {
    std::lock_guard lk(state_->mutex);
    if (state_->waiter) {
      w = std::move(state_->waiter);
      state_->waiter.reset();
    } else {
      state_->pending = true;
    }
  }
  if (w) w->complete(std::error_code());
}

asio::awaitable<bool> Notify::wait_on(std::shared_ptr<State> st) {
  // The initiation is a named object: a closure temporary inside a co_await expression
  // is destroyed twice by some compilers (gcc 12).
  auto init = [st](auto handler) { start_wait(st, std::move(handler)); };
  auto [ec] = co_await asio::async_initiate<const asio::experimental::as_tuple_t<asio::use_awaitable_t<>>,
                                            void(std::error_code)>(
      std::move(init), asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace platform::runtime
