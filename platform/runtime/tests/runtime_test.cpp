#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <mutex>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/use_future.hpp>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/fork_timing.hpp"

namespace rt = platform::runtime;
namespace fs = std::filesystem;

namespace {

// A fake /proc and /sys/fs/cgroup: the two proc texts and the files under a temporary root.
struct CgroupCase {
  const char* name;
  const char* proc_cgroup;
  const char* mountinfo;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<unsigned> expected;
};

class ProcessCpuQuota : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(ProcessCpuQuota, FollowsTheProcessCgroup) {
  const auto& c = GetParam();
  auto root = fs::temp_directory_path() / ("mirn-cgroup-" + std::string(c.name) + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const auto& [path, text] : c.files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  EXPECT_EQ(rt::process_cpu_quota(c.proc_cgroup, c.mountinfo, root.string()), c.expected);
  fs::remove_all(root);
}

constexpr const char* kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
constexpr const char* kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "34 32 0:31 / /sys/fs/cgroup/memory rw,relatime shared:10 - cgroup cgroup rw,memory\n";

INSTANTIATE_TEST_SUITE_P(
    Trees, ProcessCpuQuota,
    ::testing::Values(
        CgroupCase{"v2_own_cgroup", "0::/app/job\n", kV2Mount,
                   {{"sys/fs/cgroup/app/job/cpu.max", "200000 100000\n"}, {"sys/fs/cgroup/cpu.max", "max 100000\n"}},
                   2u},
        // Only the root's file was read once: a quota on the process's own cgroup went unseen.
        CgroupCase{"v2_root_unlimited", "0::/app/job\n", kV2Mount,
                   {{"sys/fs/cgroup/app/job/cpu.max", "150000 100000\n"}}, 2u},
        CgroupCase{"v2_parent_tighter", "0::/app/job\n", kV2Mount,
                   {{"sys/fs/cgroup/app/job/cpu.max", "400000 100000\n"}, {"sys/fs/cgroup/app/cpu.max", "100000 100000\n"}},
                   1u},
        CgroupCase{"v2_no_quota", "0::/app/job\n", kV2Mount,
                   {{"sys/fs/cgroup/app/job/cpu.max", "max 100000\n"}}, std::nullopt},
        CgroupCase{"v2_small_quota", "0::/\n", kV2Mount, {{"sys/fs/cgroup/cpu.max", "1000 100000\n"}}, 1u},
        // A container without a cgroup namespace: the mount shows the container's own cgroup.
        CgroupCase{"v2_mount_below_root", "0::/docker/abc\n",
                   "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                   {{"sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3u},
        CgroupCase{"v2_escaped_mount_point", "0::/job\n",
                   "30 23 0:26 / /srv/cg\\040v2 rw - cgroup2 cgroup2 rw\n",
                   {{"srv/cg v2/job/cpu.max", "200000 100000\n"}}, 2u},
        CgroupCase{"v1_cpu_controller", "5:memory:/job\n4:cpu,cpuacct:/job\n", kV1Mounts,
                   {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n"},
                    {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                   3u},
        CgroupCase{"v1_unlimited", "4:cpu,cpuacct:/job\n", kV1Mounts,
                   {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
                    {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                   std::nullopt},
        // cpuacct alone is not the cpu controller.
        CgroupCase{"v1_cpuacct_only", "4:cpuacct:/job\n",
                   "33 32 0:30 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
                   {{"sys/fs/cgroup/cpuacct/job/cpu.cfs_quota_us", "100000\n"},
                    {"sys/fs/cgroup/cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                   std::nullopt},
        // Both hierarchies mounted: the v1 cpu controller sets the quota.
        CgroupCase{"hybrid", "4:cpu,cpuacct:/job\n0::/job\n",
                   "30 23 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
                   "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
                   {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n"},
                    {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                   2u},
        CgroupCase{"no_cgroup_mounted", "0::/job\n", "", {{"sys/fs/cgroup/job/cpu.max", "100000 100000\n"}},
                   std::nullopt},
        CgroupCase{"garbage_files", "0::/job\n", kV2Mount, {{"sys/fs/cgroup/job/cpu.max", "lots\n"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerThreadsSetting, PositiveIntegersOnly) {
  const std::pair<const char*, std::optional<unsigned>> rows[] = {
      {"1", 1u},          {"12", 12u},         {"1024", 1024u},     {"1025", std::nullopt},
      {"0", std::nullopt}, {"-3", std::nullopt}, {"+3", std::nullopt}, {" 3", std::nullopt},
      {"3 ", std::nullopt}, {"3x", std::nullopt}, {"", std::nullopt},   {"99999999999999999999", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(rt::worker_threads_setting(text), expected) << (text ? text : "(unset)");
  }
}

// Also run with MIRN_WORKER_THREADS=3 (see CMakeLists.txt).
TEST(Runtime, WorkerCountFollowsTheSettingOrTheProcessors) {
  EXPECT_GE(rt::available_parallelism(), 1u);
  auto setting = rt::worker_threads_setting(std::getenv("MIRN_WORKER_THREADS"));
  EXPECT_EQ(rt::worker_count(), setting.value_or(rt::available_parallelism()));
}

asio::awaitable<std::thread::id> on_worker() { co_return std::this_thread::get_id(); }

asio::awaitable<int> blocking_sum(int a, int b) {
  auto blocking_thread = std::make_shared<std::thread::id>();
  auto work = [a, b, blocking_thread] {
    *blocking_thread = std::this_thread::get_id();
    return a + b;
  };
  int r = co_await rt::run_blocking(std::move(work));
  // Resumed on a runtime worker, not on the blocking thread.
  if (std::this_thread::get_id() == *blocking_thread) co_return -1;
  co_return r;
}

TEST(Runtime, BlockOnAndBlockingPool) {
  EXPECT_NE(rt::block_on(on_worker()), std::this_thread::get_id());
  EXPECT_EQ(rt::block_on(blocking_sum(2, 3)), 5);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
constexpr const char* kNoThreadsAfterFork =
    "ThreadSanitizer ends a child of a threaded process that starts threads";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

// Waits (at most 2 s) until no other thread of this process is running. AddressSanitizer's
// allocator (GCC 12's) takes no lock around fork(): a child made while another thread is
// inside it inherits that lock held and hangs at its first allocation of the same size. The
// runtime's threads allocate only while they run, and may still be finishing the task whose
// result the caller already has.
void wait_until_other_threads_sleep() {
  const std::string self = std::to_string(gettid());
  for (int i = 0; i < 200; ++i) {
    bool running = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == self) continue;
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');  // "tid (name) S ..."
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') running = true;
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs `fn` in a child made by fork() (ended by SIGALRM after 20 s) and returns its exit
// code, or -1 when a signal ended it.
int in_forked_child(const std::function<int()>& fn) {
  wait_until_other_threads_sleep();
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child has none of the parent's threads: without a runtime of its own, a task posted
// to a parent's worker never runs, and a task for the blocking pool waits for a parent's idle
// thread that is not there.
TEST(Runtime, AForkedChildStartsARuntimeOfItsOwn) {
  if (kThreadSanitizer) GTEST_SKIP() << kNoThreadsAfterFork;
  const auto parents_worker = rt::block_on(on_worker());
  EXPECT_EQ(rt::block_on(blocking_sum(1, 1)), 2);  // leaves an idle thread in the pool
  ASSERT_EQ(rt::process_generation(), 0u);
  const int code = in_forked_child([] {
    if (rt::process_generation() != 1) return 1;
    if (rt::block_on(on_worker()) == std::this_thread::get_id()) return 2;
    if (rt::block_on(blocking_sum(2, 3)) != 5) return 3;
    // A grandchild counts two forks and gets a runtime again.
    const int grandchild = in_forked_child([] {
      return rt::process_generation() == 2 && rt::block_on(blocking_sum(1, 2)) == 3 ? 0 : 1;
    });
    return grandchild == 0 ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  // The parent's runtime serves on.
  EXPECT_EQ(rt::process_generation(), 0u);
  EXPECT_NE(parents_worker, std::thread::id());
  EXPECT_EQ(rt::block_on(blocking_sum(4, 5)), 9);
}

// Descriptors this process can still open, by opening /dev/null until it fails (then closing
// them again).
int free_descriptors() {
  std::vector<int> fds;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
  for (int fd : fds) ::close(fd);
  return static_cast<int>(fds.size());
}

// A runtime that cannot have the descriptors of its workers' event loops does not start:
// start() says why, the attempt keeps none of them, and once descriptors are free it starts.
// In a forked child, whose runtime starts afresh.
TEST(Runtime, StartFailsWithTheSystemsErrorAtTheDescriptorLimit) {
  // The sanitizers' own checks open descriptors (a pipe to probe memory), which are not there.
  if (kSanitizer) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  rt::block_on(on_worker());
  const int code = in_forked_child([] {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 256);
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 10;
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    if (errno != EMFILE || fillers.size() < 8) return 11;
    for (int i = 0; i < 2; ++i) {  // two free: a worker needs three
      ::close(fillers.back());
      fillers.pop_back();
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto started = rt::start();
      if (started) return 12;
      if (started.error().value() != EMFILE) return 13;
      if (started.error().message() != "Too many open files") return 14;
      if (free_descriptors() != 2) return 15;
    }
    try {
      rt::executor();
      return 16;
    } catch (const std::system_error& e) {
      if (std::string(e.what()) != "cannot start the runtime: Too many open files") return 17;
    }
    for (int fd : fillers) ::close(fd);
    if (!rt::start()) return 18;
    return rt::block_on(blocking_sum(2, 2)) == 4 ? 0 : 19;
  });
  EXPECT_EQ(code, 0);
}

// A library's lock as the threads of a busy process use it: each step takes it, works a
// moment and gives it back, so that it is held nearly all the time.
struct LibraryLock {
  std::mutex mutex;
  std::atomic<unsigned> steps{0};

  void step() {
    std::lock_guard lk(mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    ++steps;
  }
  // In a child: whether the lock is free there.
  bool free_in_child() {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
  }
};

// A handler that steps through `lib` and posts itself again on its worker until `stop`.
struct WorkerSteps {
  asio::any_io_executor ex;
  LibraryLock* lib;
  std::atomic<bool>* stop;
  std::atomic<int>* running;

  void operator()() const {
    if (stop->load()) {
      --*running;
      return;
    }
    lib->step();
    asio::post(ex, *this);
  }
};

// Each fork is made while the workers, a long task of the blocking pool and a thread of the
// program's own step through a library's lock: none of them is forked holding it, and they all
// go on in the parent.
TEST(Fork, NoRuntimeThreadIsForkedInsideALibraryCall) {
  LibraryLock on_workers, on_pool, on_thread;
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  for (unsigned i = 0; i < rt::worker_count(); ++i) {
    ++running;
    auto ex = rt::executor();
    asio::post(ex, WorkerSteps{ex, &on_workers, &stop, &running});
  }
  ++running;
  rt::post_blocking([&] {
    rt::ForkParking parking([] {});
    while (!stop.load()) {
      parking.point();
      on_pool.step();
    }
    --running;
  });
  // A thread that is not the runtime's, calling the library without the interpreter lock.
  std::thread own([&] {
    while (!stop.load()) {
      rt::LibrarySection section;
      on_thread.step();
    }
  });
  while (on_workers.steps == 0 || on_pool.steps == 0 || on_thread.steps == 0) std::this_thread::yield();
  for (int i = 0; i < 40; ++i) {
    const unsigned before = on_workers.steps + on_pool.steps + on_thread.steps;
    const pid_t pid = fork();
    if (pid == 0) {
      _exit((on_workers.free_in_child() ? 0 : 1) | (on_pool.free_in_child() ? 0 : 2) |
            (on_thread.free_in_child() ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "fork " << i << " (1: a worker's lock, 2: the pool's, 4: the thread's)";
    while (on_workers.steps + on_pool.steps + on_thread.steps == before) std::this_thread::yield();
  }
  stop = true;
  own.join();
  while (running.load() > 0) std::this_thread::yield();
}

// A thread that never leaves its library call holds a fork up for kForkWait at most: the
// parent never hangs on it, and the pool serves on after it.
TEST(Fork, AThreadStuckInALibraryCallDelaysTheForkOnly) {
  std::promise<void> inside, release;
  // The task holds the release's state itself: it may still read it after the wake-up, when
  // this test has returned.
  std::shared_future<void> released = release.get_future().share();
  rt::post_blocking([&inside, released] {
    inside.set_value();
    released.wait();
  });
  inside.get_future().wait();
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  release.set_value();
  EXPECT_EQ(rt::block_on(blocking_sum(1, 2)), 3);
}

// A long computation inside a LibrarySection (a cipher over gigabytes) lets a fork go ahead
// between its pieces: the fork waits for the piece under way, not for the rest (nor for
// kForkWait), whether the section is a thread's own or a task's of the blocking pool.
TEST(Fork, ALongComputationLetsAForkGoAheadBetweenItsPieces) {
  std::atomic<bool> stop{false};
  std::atomic<unsigned> pieces{0};
  auto compute = [&] {
    rt::LibrarySection section;
    while (!stop.load()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      while (std::chrono::steady_clock::now() < until) {
      }
      ++pieces;
      rt::fork_point();
    }
  };
  std::thread own(compute);
  std::promise<void> pooled;
  rt::post_blocking([&] {
    compute();
    pooled.set_value();
  });
  while (pieces.load() < 20) std::this_thread::yield();
  rt::testing::expect_quick_forks(3);
  stop = true;
  own.join();
  pooled.get_future().wait();
}

asio::awaitable<asio::any_io_executor> own_executor() { co_return co_await asio::this_coro::executor; }

// Runs `fn` on `ex` and waits for it.
void run_on(const asio::any_io_executor& ex, std::function<void()> fn) {
  std::promise<void> done;
  asio::post(ex, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

TEST(FaultBarrier, AWorkerReportsAThrowingHandlerAndServesOn) {
  auto ex = rt::block_on(own_executor());
  ::testing::internal::CaptureStderr();
  asio::post(ex, [] { throw std::runtime_error("handler broke"); });
  std::thread::id served;
  run_on(ex, [&] { served = std::this_thread::get_id(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mirn_sdk: internal fault in a runtime worker: handler broke\n");
  EXPECT_NE(served, std::thread::id());
  // Tasks started on that worker still run.
  auto on_it = [] () -> asio::awaitable<int> { co_return 7; };
  EXPECT_EQ(asio::co_spawn(ex, on_it(), asio::use_future).get(), 7);
}

TEST(FaultBarrier, ABlockingTaskThatThrowsIsReported) {
  ::testing::internal::CaptureStderr();
  std::promise<void> thrown;
  rt::post_blocking([&thrown] {
    thrown.set_value();
    throw std::logic_error("blocking broke");
  });
  thrown.get_future().wait();
  // The pool still runs tasks.
  std::promise<int> later;
  rt::post_blocking([&later] { later.set_value(5); });
  EXPECT_EQ(later.get_future().get(), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mirn_sdk: internal fault in a blocking task: blocking broke\n");
}

// Keeps a worker busy with asio's error codes until the process ends.
void compare_codes_forever(asio::any_io_executor ex) {
  std::error_code ec = asio::error::operation_aborted;
  if (ec == asio::error::would_block) std::abort();
  asio::post(ex, [ex] { compare_codes_forever(ex); });
}

// At exit the libraries' static objects are destroyed (asio's error categories among them);
// the workers stop before that. A child process exits while every worker compares error
// codes: the sanitizer build reports any use of a destroyed category, and the exit must not
// wait on the busy workers.
TEST(Runtime, WorkersStopBeforeTheProcessTearsDown) {
  if (std::getenv("MIRN_RUNTIME_EXIT_CHILD")) {
    for (unsigned i = 0; i < rt::worker_count(); ++i) compare_codes_forever(rt::executor());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::exit(0);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("MIRN_RUNTIME_EXIT_CHILD", "1", 1);
    execl("/proc/self/exe", "runtime_test", "--gtest_filter=Runtime.WorkersStopBeforeTheProcessTearsDown",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

asio::awaitable<std::string> blocking_throws() {
  auto work = []() -> int { throw std::invalid_argument("bad input"); };
  try {
    co_await rt::run_blocking(std::move(work));
  } catch (const std::invalid_argument& e) {
    co_return std::string("caught: ") + e.what();
  }
  co_return "not thrown";
}

TEST(FaultBarrier, RunBlockingRethrowsInTheAwaitingCoroutine) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rt::block_on(blocking_throws()), "caught: bad input");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
