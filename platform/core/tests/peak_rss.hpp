#pragma once
// How far a piece of work raises the peak resident set, from getrusage's ru_maxrss: for the
// tests that a hostile length or a decompression bomb is refused without allocating for it.
//
// peak_rss_in_child runs the work in a forked child and sends back what it returned with the
// growth, so nothing the test process did before can hide a rise. The child has only the
// calling thread: work that needs the runtime's threads uses peak_rss_in_process, which
// resets this process's peak first (/proc/self/clear_refs) and measures in place.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace platform::testing {

#if defined(__SANITIZE_THREAD__)
#define MIRN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRN_TSAN_BUILD 1
#endif
#endif

// What a refused bomb may add to the peak resident set. ThreadSanitizer keeps several bytes of
// shadow for every byte the work touches, so the work that legitimately decodes a few MiB
// needs a larger allowance there; a bomb of gigabytes still shows far above it.
#ifdef MIRN_TSAN_BUILD
inline constexpr long kBombRssBudget = 5 * (64L << 20);
#else
inline constexpr long kBombRssBudget = 64L << 20;
#endif

struct PeakRss {
  std::string result;  // what the work returned (an error text)
  long growth = -1;    // bytes; -1 when it could not be measured
};

// How far the peak rose since `before`. The kernel sums its resident counts from per-processor
// counters read without a lock: a peak read just after the reset can fall a page or two below
// it, which is no rise (and must not read as the -1 of a peak that could not be reset).
inline long rise_since(long before, long after) { return after > before ? after - before : 0; }

inline long max_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss * 1024L;
}

// Sets the peak to the current resident set; false where the kernel does not allow it.
inline bool reset_peak_rss() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

template <class Work>  // std::string()
PeakRss peak_rss_in_process(Work&& work) {
  if (!reset_peak_rss()) return {std::forward<Work>(work)(), -1};
  const long before = max_rss_bytes();
  PeakRss r;
  r.result = std::forward<Work>(work)();
  r.growth = rise_since(before, max_rss_bytes());
  return r;
}

template <class Work>  // std::string()
PeakRss peak_rss_in_child(Work&& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    reset_peak_rss();
    const long before = max_rss_bytes();
    const std::string text = std::forward<Work>(work)();
    const long growth = rise_since(before, max_rss_bytes());
    bool ok = ::write(fds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    for (std::size_t off = 0; ok && off < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
      ok = n > 0;
      off += ok ? static_cast<std::size_t>(n) : 0;
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  PeakRss r;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < sizeof r.growth) return r;
  std::memcpy(&r.growth, got.data(), sizeof r.growth);
  r.result = got.substr(sizeof r.growth);
  return r;
}

}  // namespace platform::testing
