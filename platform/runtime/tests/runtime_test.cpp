#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace rt = platform::runtime;
namespace fs = std::filesystem;

namespace {

struct CgroupCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<unsigned> expected;
};

class CgroupLimit : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimit, ReadsQuota) {
  const auto& c = GetParam();
  auto dir = fs::temp_directory_path() / ("mirn-cgroup-" + std::string(c.name) + "-" +
                                          std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "cpu");
  for (const auto& [path, text] : c.files) std::ofstream(dir / path) << text;
  EXPECT_EQ(rt::cgroup_cpu_limit(dir.string()), c.expected);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CgroupLimit,
    ::testing::Values(CgroupCase{"none", {}, std::nullopt},
                      CgroupCase{"v2max", {{"cpu.max", "max 100000\n"}}, std::nullopt},
                      CgroupCase{"v2two", {{"cpu.max", "200000 100000\n"}}, 2u},
                      CgroupCase{"v2round", {{"cpu.max", "150000 100000\n"}}, 2u},
                      CgroupCase{"v2tiny", {{"cpu.max", "1000 100000\n"}}, 1u},
                      CgroupCase{"v1", {{"cpu/cpu.cfs_quota_us", "300000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 3u},
                      CgroupCase{"v1unlimited", {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Runtime, WorkersFollowAvailableProcessors) {
  EXPECT_GE(rt::available_parallelism(), 1u);
  EXPECT_EQ(rt::worker_count(), rt::available_parallelism());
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

}  // namespace
