#include "platform/runtime/runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/runtime/lock.hpp"

namespace platform::runtime {

namespace {

void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<long long> parse_integer(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

unsigned ceil_div(long long a, long long b) {
  long long v = (a + b - 1) / b;
  return v < 1 ? 1u : static_cast<unsigned>(std::min<long long>(v, std::numeric_limits<unsigned>::max()));
}

// The quota set in one cgroup directory.
std::optional<unsigned> quota_in(const std::string& dir, bool v2) {
  if (v2) {
    // "max 100000" or "<quota> <period>"
    auto s = read_file(dir + "/cpu.max");
    if (!s) return std::nullopt;
    std::string_view text(*s);
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto quota = parse_integer(text.substr(0, space));
    auto period = parse_integer(text.substr(space + 1));
    if (quota && period && *quota > 0 && *period > 0) return ceil_div(*quota, *period);
    return std::nullopt;
  }
  auto q = read_file(dir + "/cpu.cfs_quota_us");
  auto p = read_file(dir + "/cpu.cfs_period_us");
  if (!q || !p) return std::nullopt;
  auto quota = parse_integer(*q);
  auto period = parse_integer(*p);
  if (quota && period && *quota > 0 && *period > 0) return ceil_div(*quota, *period);
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = text.find(sep);
    out.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    text.remove_prefix(pos + 1);
  }
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape_octal(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && digit(s[i + 1]) && digit(s[i + 2]) && digit(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct CgroupMount {
  std::string root;   // the directory of the hierarchy mounted there
  std::string point;  // where it is mounted
};

// The mount of the v2 hierarchy, or of the v1 hierarchy that has the cpu controller.
std::optional<CgroupMount> find_mount(std::string_view mountinfo, bool v2) {
  for (auto line : split(mountinfo, '\n')) {
    auto fields = split(line, ' ');
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (dash == fields.end() || fields.end() - dash < 4 || dash - fields.begin() < 5) continue;
    std::string_view fstype = dash[1];
    if (v2 ? fstype != "cgroup2" : fstype != "cgroup") continue;
    if (!v2) {
      auto options = split(dash[3], ',');
      if (std::find(options.begin(), options.end(), std::string_view("cpu")) == options.end()) continue;
    }
    return CgroupMount{unescape_octal(fields[3]), unescape_octal(fields[4])};
  }
  return std::nullopt;
}

// The process's path in the v2 hierarchy ("0::/path"), or in the v1 hierarchy of the cpu
// controller ("4:cpu,cpuacct:/path").
std::optional<std::string> find_path(std::string_view proc_cgroup, bool v2) {
  for (auto line : split(proc_cgroup, '\n')) {
    auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (v2) {
      if (id == "0" && controllers.empty()) return std::string(path);
      continue;
    }
    auto names = split(controllers, ',');
    if (std::find(names.begin(), names.end(), std::string_view("cpu")) != names.end()) return std::string(path);
  }
  return std::nullopt;
}

// The tightest quota from the process's cgroup up to the top of the mounted hierarchy: a
// parent's quota bounds its children too.
std::optional<unsigned> hierarchy_quota(std::string_view proc_cgroup, std::string_view mountinfo,
                                        const std::string& prefix, bool v2) {
  auto mount = find_mount(mountinfo, v2);
  auto path = find_path(proc_cgroup, v2);
  if (!mount || !path) return std::nullopt;
  // The part of the path below the mount's root; a path outside it (another namespace's
  // view) leaves the mount point itself.
  std::string rel;
  const std::string& root = mount->root;
  if (root == "/") {
    rel = *path;
  } else if (path->compare(0, root.size(), root) == 0 &&
             (path->size() == root.size() || (*path)[root.size()] == '/')) {
    rel = path->substr(root.size());
  }
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.find("/..") != std::string::npos) rel.clear();
  const std::string top = prefix + mount->point;
  std::optional<unsigned> best;
  for (;;) {
    auto q = quota_in(top + rel, v2);
    if (q && (!best || *q < *best)) best = q;
    if (rel.empty()) break;
    rel.erase(rel.rfind('/'));
  }
  return best;
}

}  // namespace

std::optional<unsigned> process_cpu_quota(std::string_view proc_cgroup, std::string_view mountinfo,
                                          const std::string& prefix) {
  auto v2 = hierarchy_quota(proc_cgroup, mountinfo, prefix, true);
  auto v1 = hierarchy_quota(proc_cgroup, mountinfo, prefix, false);
  if (v2 && v1) return std::min(*v2, *v1);
  return v2 ? v2 : v1;
}

namespace {

// The process's CPU quota as last read: (process generation << 32) | (quota + 1), with 0 in the
// low half for none; kUnread before the first reading.
constexpr std::uint64_t kUnread = ~std::uint64_t{0};
std::atomic<std::uint64_t> g_cpu_quota{kUnread};

// Read once in a process (a child made by fork() reads its own): the files cost tens of
// microseconds, and a process seldom changes cgroup.
std::optional<unsigned> cpu_quota() {
  const std::uint64_t generation = process_generation();
  std::uint64_t v = g_cpu_quota.load(std::memory_order_relaxed);
  if (v == kUnread || (v >> 32) != generation) {
    std::optional<unsigned> quota;
    auto cgroup = read_file("/proc/self/cgroup");
    auto mountinfo = read_file("/proc/self/mountinfo");
    if (cgroup && mountinfo) quota = process_cpu_quota(*cgroup, *mountinfo);
    v = (generation << 32) | (quota ? std::min<std::uint64_t>(*quota, 0xfffffffeu) + 1 : 0);
    g_cpu_quota.store(v, std::memory_order_relaxed);
  }
  const auto low = static_cast<unsigned>(v & 0xffffffffu);
  if (low == 0) return std::nullopt;
  return low - 1;
}

}  // namespace

unsigned available_parallelism() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (auto limit = cpu_quota()) n = n == 0 ? *limit : std::min(n, *limit);
  return n == 0 ? 1 : n;
}

std::optional<unsigned> worker_threads_setting(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::string_view s(text);
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > kMaxWorkerThreads) return std::nullopt;
  return v;
}

unsigned configured_worker_count() {
  if (auto n = worker_threads_setting(std::getenv("MIRN_WORKER_THREADS"))) return *n;
  return available_parallelism();
}

std::string fault_message(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') return e.what();
  } catch (...) {
  }
  return "unknown error";
}

void report_fault(std::string_view where, std::string_view message) noexcept {
  try {
    std::string line = "mirn_sdk: internal fault in ";
    line.append(where);
    line.append(": ");
    line.append(message.empty() ? std::string_view("unknown error") : message);
    line.push_back('\n');
    write_stderr(line);
  } catch (...) {
    write_stderr("mirn_sdk: internal fault\n");
  }
}

namespace {

// The worker whose thread this is (null on other threads).
thread_local asio::io_context* t_worker = nullptr;

// Runs `fn`; an exception it throws is reported as a fault in `where`. False when it threw.
template <class F>
bool guarded(std::string_view where, F&& fn) {
  try {
    fn();
    return true;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    report_fault(where, fault_message(std::current_exception()));
    return false;
  }
}

// ---- fork
//
// Runtime threads count themselves in while they may be inside a library call. A fork being
// prepared (`forks` > 0) waits, at most kForkWait, until none is counted in but the forking
// thread itself; threads that count in meanwhile, and those that park, wait until it is done.
struct ForkGate {
  std::mutex mutex;
  std::condition_variable quiet;    // for the forking thread: a thread counted out
  std::condition_variable resumed;  // for the parked: the forks are done
  unsigned forks = 0;               // forks being prepared
  unsigned counted = 0;             // threads counted in
  std::vector<std::function<void()>*> wakers;  // of the ForkParkings alive
};
ForkGate* const g_fork_gate = new ForkGate();  // never destroyed: threads use it until the end

thread_local bool t_counted = false;

// False when the thread was counted in already.
bool count_in() {
  if (t_counted) return false;
  ForkGate& g = *g_fork_gate;
  std::unique_lock lk(g.mutex);
  g.resumed.wait(lk, [&g] { return g.forks == 0; });
  ++g.counted;
  t_counted = true;
  return true;
}

// False when the thread was not counted in.
bool count_out() {
  if (!t_counted) return false;
  ForkGate& g = *g_fork_gate;
  std::lock_guard lk(g.mutex);
  --g.counted;
  t_counted = false;
  if (g.forks > 0) g.quiet.notify_all();
  return true;
}

// While a fork is prepared: counted out until it is done.
void park() {
  if (!t_counted) return;
  ForkGate& g = *g_fork_gate;
  std::unique_lock lk(g.mutex);
  if (g.forks == 0) return;
  --g.counted;
  g.quiet.notify_all();
  g.resumed.wait(lk, [&g] { return g.forks == 0; });
  ++g.counted;
}

std::atomic<void (*)()> g_blocking_thread_end{nullptr};

// Runs the worker's context until it is stopped; a handler that throws is reported and the
// worker goes on serving the rest.
void serve(asio::io_context& ctx) {
  t_worker = &ctx;
  while (!guarded("a runtime worker", [&ctx] { ctx.run(); })) {
  }
}

struct Worker {
  // One thread runs it: handlers posted from that thread are queued without locks or wake-ups.
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
};

// A new worker with its event loop's descriptors made: the first timer of a context makes them
// (asio makes them on first need, which would otherwise be some task's first socket or timer,
// where a failure could only be a fault).
Result<std::unique_ptr<Worker>, std::error_code> make_worker() {
  try {
    auto w = std::make_unique<Worker>();
    asio::steady_timer first(w->ctx);
    return w;
  } catch (const std::system_error& e) {
    return unexpected(e.code());
  } catch (const std::bad_alloc&) {
    return unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
}

struct Runtime {
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<unsigned> next{0};
  std::mutex mutex;
  std::condition_variable stopped;
  unsigned serving = 0;  // guarded by mutex

  // Every worker is made before any thread starts, so that a failure leaves no thread behind.
  // Threads that cannot be started after the first one leave the runtime with fewer workers.
  static Result<std::unique_ptr<Runtime>, std::error_code> make(unsigned n) {
    auto rt = std::make_unique<Runtime>();
    for (unsigned i = 0; i < n; ++i) {
      auto w = make_worker();
      if (!w) return unexpected(w.error());
      rt->workers.push_back(std::move(*w));
    }
    for (std::size_t i = 0; i < rt->workers.size(); ++i) {
      if (auto started = rt->start_thread(*rt->workers[i]); !started) {
        if (i == 0) return unexpected(started.error());
        report_fault("starting a runtime worker", started.error().message());
        rt->workers.resize(i);
        break;
      }
    }
    return rt;
  }

  Result<void, std::error_code> start_thread(Worker& w) {
    {
      std::lock_guard lk(mutex);
      ++serving;
    }
    try {
      std::thread([this, ctx = &w.ctx] {
        count_in();
        serve(*ctx);
        count_out();
        {
          std::lock_guard lk(mutex);
          --serving;
          stopped.notify_all();
        }
        // Stopped at exit: the thread stays, idle, until the process ends, keeping what
        // it holds (its thread-local state among it) where it was.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
      }).detach();
      return {};
    } catch (const std::system_error& e) {
      std::lock_guard lk(mutex);
      --serving;
      return unexpected(e.code());
    }
  }

  // At exit the static objects of the libraries are destroyed (asio's error categories among
  // them) while detached threads could still use them. This runs before that, since it was
  // registered after those objects were made: it stops the workers and waits a moment for
  // them to leave their handlers.
  static void stop_at_exit();
};

class BlockingPool {
 public:
  void post(std::function<void()> fn) {
    std::unique_lock lk(mutex_);
    tasks_.push_back(std::move(fn));
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    if (threads_ >= kMaxThreads) return;
    try {
      std::thread([this] { worker(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      // With no thread at all the task would never run: hand the failure to the caller.
      if (threads_ == 0) {
        tasks_.pop_back();
        throw;
      }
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
        {
          LibrarySection section;
          run(fn);
          fn = nullptr;  // what it holds may be freed by a library
        }
        lk.lock();
        continue;
      }
      ++idle_;
      bool woke = cv_.wait_for(lk, std::chrono::seconds(10), [this] { return !tasks_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        lk.unlock();
        if (auto end = g_blocking_thread_end.load()) {
          LibrarySection section;
          end();
        }
        return;
      }
    }
  }
  static void run(std::function<void()>& fn) { guarded("a blocking task", fn); }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

// The runtime and the blocking pool of this process: never destroyed (the workers stop at
// exit). g_making guards their making only; once made they are read without it.
std::mutex g_making;
std::atomic<Runtime*> g_runtime{nullptr};
std::atomic<BlockingPool*> g_pool{nullptr};
bool g_exit_hook = false;  // guarded by g_making; inherited by a forked child, which keeps the hook
std::atomic<unsigned> g_generation{0};

void Runtime::stop_at_exit() {
  Runtime* rt = g_runtime.load(std::memory_order_acquire);
  if (rt == nullptr) return;  // a forked child that never started its own
  for (auto& w : rt->workers) w->ctx.stop();
  const unsigned own = t_worker != nullptr ? 1 : 0;  // exit() called on a worker
  std::unique_lock lk(rt->mutex);
  rt->stopped.wait_for(lk, std::chrono::seconds(1), [rt, own] { return rt->serving <= own; });
}

// Before a fork, in the forking thread: parks the runtime's threads (see runtime.hpp).
void park_for_fork() noexcept {
  ForkGate& g = *g_fork_gate;
  std::unique_lock lk(g.mutex);
  if (g.forks++ == 0) {
    if (Runtime* rt = g_runtime.load(std::memory_order_acquire)) {
      for (auto& w : rt->workers) {
        try {
          asio::post(w->ctx, &park);
        } catch (...) {  // that worker is waited for until the time runs out
        }
      }
    }
    for (auto* wake : g.wakers) {
      try {
        (*wake)();
      } catch (...) {
      }
    }
  }
  const unsigned own = t_counted ? 1 : 0;  // forked from a runtime thread
  g.quiet.wait_for(lk, kForkWait, [&g, own] { return g.counted <= own; });
}

// After a fork, in the parent: the parked threads go on.
void resume_after_fork() noexcept {
  ForkGate& g = *g_fork_gate;
  std::lock_guard lk(g.mutex);
  if (g.forks > 0 && --g.forks == 0) g.resumed.notify_all();
}

// In a child made by fork(), on the forking thread, before anything else runs there: the
// parent's runtime and pool are forgotten (their threads are not in this process, their locks
// may be held) and left unfreed. The locks guarding their making and the fork gate are made
// anew, since a thread of the parent may have held them.
void forget_the_parents_runtime() {
  new (&g_making) std::mutex();
  new (g_fork_gate) ForkGate();
  t_counted = false;
  g_runtime.store(nullptr, std::memory_order_relaxed);
  g_pool.store(nullptr, std::memory_order_relaxed);
  t_worker = nullptr;
  g_generation.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] const int g_fork_hook =
    ::pthread_atfork(&park_for_fork, &resume_after_fork, &forget_the_parents_runtime);

Runtime& running() {
  if (Runtime* rt = g_runtime.load(std::memory_order_acquire)) return *rt;
  if (auto started = start(); !started) throw std::system_error(started.error(), "cannot start the runtime");
  return *g_runtime.load(std::memory_order_acquire);
}

BlockingPool& blocking_pool() {
  if (BlockingPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  std::lock_guard lk(g_making);
  BlockingPool* pool = g_pool.load(std::memory_order_relaxed);
  if (pool == nullptr) {
    pool = new BlockingPool();
    g_pool.store(pool, std::memory_order_release);
  }
  return *pool;
}

}  // namespace

Result<void, std::error_code> start() {
  if (g_runtime.load(std::memory_order_acquire) != nullptr) return {};
  std::lock_guard lk(g_making);
  if (g_runtime.load(std::memory_order_relaxed) != nullptr) return {};
  auto made = Runtime::make(configured_worker_count());
  if (!made) return unexpected(made.error());
  if (!g_exit_hook) {
    std::atexit(&Runtime::stop_at_exit);
    g_exit_hook = true;
  }
  g_runtime.store(made->release(), std::memory_order_release);
  return {};
}

asio::any_io_executor executor() {
  if (t_worker != nullptr) return t_worker->get_executor();
  Runtime& rt = running();
  unsigned i = rt.next.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(rt.workers.size());
  return rt.workers[i]->ctx.get_executor();
}
unsigned worker_count() { return static_cast<unsigned>(running().workers.size()); }
unsigned process_generation() { return g_generation.load(std::memory_order_relaxed); }
void post_blocking(std::function<void()> fn) { blocking_pool().post(std::move(fn)); }

LibrarySection::LibrarySection() : entered_(count_in()) {}
LibrarySection::~LibrarySection() {
  if (entered_) count_out();
}

ParkedWait::ParkedWait() : left_(count_out()) {}
ParkedWait::~ParkedWait() {
  if (left_) count_in();
}

ForkParking::ForkParking(std::function<void()> wake) : wake_(std::move(wake)) {
  std::lock_guard lk(g_fork_gate->mutex);
  try {
    g_fork_gate->wakers.push_back(&wake_);
  } catch (const std::bad_alloc&) {  // not woken: a fork waits for the task's own next point()
  }
}

ForkParking::~ForkParking() {
  std::lock_guard lk(g_fork_gate->mutex);
  auto& wakers = g_fork_gate->wakers;
  wakers.erase(std::remove(wakers.begin(), wakers.end(), &wake_), wakers.end());
}

void ForkParking::point() { park(); }

void fork_point() { park(); }

void on_blocking_thread_end(void (*fn)()) { g_blocking_thread_end.store(fn); }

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
  // A free lock is taken here: no handler to run, no thread to wake. Fairness holds, since
  // try_acquire refuses while anyone waits.
  if (core->try_acquire(exclusive)) co_return LockGuard(core, exclusive);
  auto [ec, guard] = co_await async_acquire(core, exclusive, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return unexpected(ec);
  co_return std::move(guard);
}

}  // namespace detail

std::optional<LockGuard> AsyncRwLock::try_read() {
  if (!core_->try_acquire(false)) return std::nullopt;
  return LockGuard(core_, false);
}

std::optional<LockGuard> AsyncSemaphore::try_acquire() {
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

bool Notify::try_take(State& st) {
  std::lock_guard lk(st.mutex);
  if (!st.pending) return false;
  st.pending = false;
  return true;
}

asio::awaitable<bool> Notify::wait_on(std::shared_ptr<State> st) {
  if (try_take(*st)) co_return true;
  // The initiation is a named object: a closure temporary inside a co_await expression
  // is destroyed twice by some compilers (gcc 12).
  auto init = [st](auto handler) { start_wait(st, std::move(handler)); };
  auto [ec] = co_await asio::async_initiate<const asio::experimental::as_tuple_t<asio::use_awaitable_t<>>,
                                            void(std::error_code)>(
      std::move(init), asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace platform::runtime
