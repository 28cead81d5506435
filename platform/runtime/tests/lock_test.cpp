/*
 * Exercises the coroutine-friendly locks, the semaphore and Notify for arrival order, cancellation
 * and giving a lock back. Most tests are single-threaded: requests are bound to a local
 * io_context, so a completion is delivered only inside pump(), and the checks between pumps see a
 * fixed state. Outcome and record() keep what a request delivered, including its guard, so the
 * test decides when that lock is released. One test instead runs coroutines on the shared runtime
 * to check exclusion between them.
 */
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"

using platform::runtime::AsyncMutex;
using platform::runtime::AsyncRwLock;
using platform::runtime::LockGuard;
using platform::runtime::Notify;

namespace {

// Runs what is ready; restarts the context, which stops whenever it runs out of work.
void pump(asio::io_context& ctx) {
  // poll() runs ready handlers, including those they post, and returns without blocking, so a
  // request that is still queued shows up as an unfinished Outcome instead of hanging the test.
  ctx.restart();
  ctx.poll();
}

// Records the completion of one lock request made with a plain callback.
struct Outcome {
  // Tells a request still waiting from one granted without error, since ec is zero in both cases.
  bool done = false;
  std::error_code ec;
  LockGuard guard;
};

// The callback keeps a reference, so the Outcome must outlive its delivery. Moving the guard into
// it keeps the lock held after the callback returns.
auto record(Outcome& o) {
  return [&o](std::error_code ec, LockGuard g) {
    o.done = true;
    o.ec = ec;
    o.guard = std::move(g);
  };
}

TEST(AsyncLock, MutexGrantsInArrivalOrder) {
  asio::io_context ctx;
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    // The posted handler does nothing itself: destroying it destroys the guard it owns, which
    // passes the lock to the next waiter. One pump() after the release therefore runs the whole
    // chain 0, 1, 2, 3.
    m.async_lock(asio::bind_executor(ctx, [&order, i, &ctx](std::error_code ec, LockGuard g) {
      ASSERT_FALSE(ec);
      order.push_back(i);
      // Hand the lock on from a later turn so the next waiter has to be granted.
      asio::post(ctx, [g = std::make_shared<LockGuard>(std::move(g))] {});
    }));
  }
  pump(ctx);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(m.waiting(), 4u);
  held->release();
  pump(ctx);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncLock, WriterWaitsForReadersAndHoldsBackLaterReaders) {
  asio::io_context ctx;
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  Outcome w, r3, r4, w2;
  lock.async_write(asio::bind_executor(ctx, record(w)));
  lock.async_read(asio::bind_executor(ctx, record(r3)));
  lock.async_read(asio::bind_executor(ctx, record(r4)));
  lock.async_write(asio::bind_executor(ctx, record(w2)));
  pump(ctx);
  EXPECT_FALSE(w.done);
  EXPECT_FALSE(r3.done) << "a reader arriving after a waiting writer must wait";
  // Only readers hold the lock here, yet try_read() fails too: it may not overtake the queued
  // writer.
  EXPECT_FALSE(lock.try_read());
  r1->release();
  pump(ctx);
  EXPECT_FALSE(w.done);
  r2->release();
  pump(ctx);
  ASSERT_TRUE(w.done);
  EXPECT_FALSE(r3.done);
  w.guard.release();
  pump(ctx);
  // Consecutive readers at the head are granted together, the next writer waits.
  EXPECT_TRUE(r3.done && r4.done);
  EXPECT_FALSE(w2.done);
  r3.guard.release();
  r4.guard.release();
  pump(ctx);
  EXPECT_TRUE(w2.done);
}

// The first reader keeps its lock throughout, so r2 can only be granted by sharing with it once
// the writer has left the queue.
TEST(AsyncLock, CancelledQueuedWaiterLeavesTheQueue) {
  asio::io_context ctx;
  AsyncRwLock lock;
  auto r = lock.try_read();
  asio::cancellation_signal sig;
  Outcome w, r2;
  lock.async_write(asio::bind_cancellation_slot(sig.slot(), asio::bind_executor(ctx, record(w))));
  lock.async_read(asio::bind_executor(ctx, record(r2)));
  pump(ctx);
  EXPECT_FALSE(r2.done);
  sig.emit(asio::cancellation_type::terminal);
  pump(ctx);
  ASSERT_TRUE(w.done);
  EXPECT_EQ(w.ec, asio::error::operation_aborted);
  EXPECT_FALSE(w.guard);
  // The cancelled writer no longer holds back the reader behind it.
  EXPECT_TRUE(r2.done);
  EXPECT_FALSE(r2.ec);
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncLock, CancellationRacingAGrantReleasesTheLock) {
  asio::io_context ctx;
  AsyncMutex m;
  auto held = m.try_lock();
  asio::cancellation_signal sig;
  Outcome w;
  m.async_lock(asio::bind_cancellation_slot(sig.slot(), asio::bind_executor(ctx, record(w))));
  pump(ctx);
  held->release();  // grant is now on its way to the waiter
  // The delivery is queued on ctx but has not run, so the cancellation arrives between grant and
  // callback. The waiter then gets the error and an empty guard.
  sig.emit(asio::cancellation_type::terminal);
  pump(ctx);
  ASSERT_TRUE(w.done);
  EXPECT_EQ(w.ec, asio::error::operation_aborted);
  EXPECT_FALSE(w.guard);
  EXPECT_TRUE(m.try_lock()) << "the granted lock must have been given back";
}

// The mutex is declared outside the block because the undelivered grant is given back to it while
// ctx is destroyed. The callback is destroyed without being called, so its reference to the
// already destroyed Outcome is never used.
TEST(AsyncLock, GrantThatIsNeverDeliveredReleasesTheLock) {
  AsyncMutex m;
  {
    asio::io_context ctx;
    auto held = m.try_lock();
    Outcome w;
    m.async_lock(asio::bind_executor(ctx, record(w)));
    held->release();
    // ctx is destroyed with the delivery still queued.
  }
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncLock, SemaphoreAdmitsUpToItsPermitsInArrivalOrder) {
  asio::io_context ctx;
  platform::runtime::AsyncSemaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire());
  asio::cancellation_signal sig;
  Outcome c, d, e;
  sem.async_acquire(asio::bind_executor(ctx, record(c)));
  sem.async_acquire(asio::bind_cancellation_slot(sig.slot(), asio::bind_executor(ctx, record(d))));
  sem.async_acquire(asio::bind_executor(ctx, record(e)));
  pump(ctx);
  EXPECT_EQ(sem.waiting(), 3u);
  a->release();
  pump(ctx);
  EXPECT_TRUE(c.done && !c.ec);
  EXPECT_FALSE(d.done || e.done);
  // A waiter that gives up leaves its place to the next one.
  sig.emit(asio::cancellation_type::terminal);
  pump(ctx);
  EXPECT_EQ(d.ec, asio::error::operation_aborted);
  // b and c still hold both permits, so e moves up in the queue but gets nothing until b is
  // released.
  EXPECT_FALSE(e.done);
  b->release();
  pump(ctx);
  EXPECT_TRUE(e.done && !e.ec);
  EXPECT_EQ(sem.waiting(), 0u);
  EXPECT_FALSE(sem.try_acquire());
  c.guard.release();
  EXPECT_TRUE(sem.try_acquire());
}

asio::awaitable<int> count_under_lock(std::shared_ptr<AsyncMutex> m, std::shared_ptr<int> counter,
                                      int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto g = co_await m->lock();
    if (!g) co_return -1;
    // The read and the write are split by a suspension while the guard is held. Without exclusion
    // two coroutines could both read 5 and both write 6, losing a count.
    int v = *counter;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    *counter = v + 1;
  }
  co_return 0;
}

TEST(AsyncLock, MutexExcludesAcrossRuntimeThreads) {
  auto m = std::make_shared<AsyncMutex>();
  auto counter = std::make_shared<int>(0);
  std::vector<std::future<int>> fs;
  for (int i = 0; i < 8; ++i) {
    fs.push_back(asio::co_spawn(platform::runtime::executor(), count_under_lock(m, counter, 200),
                                asio::use_future));
  }
  // Waiting for every future first means all guards are gone, so the try_lock() below must succeed
  // and the total is 8 * 200 = 1600.
  for (auto& f : fs) EXPECT_EQ(f.get(), 0);
  auto g = m->try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(*counter, 1600);
}

TEST(Notify, WakesOneWaiterAndRemembersAnEarlyNotification) {
  asio::io_context ctx;
  Notify n;
  n.notify();
  int woken = 0;
  n.async_wait(asio::bind_executor(ctx, [&](std::error_code ec) { woken += !ec; }));
  pump(ctx);
  EXPECT_EQ(woken, 1);
  // The early notification was used up by the first wait, so this one stays pending until the next
  // notify().
  n.async_wait(asio::bind_executor(ctx, [&](std::error_code ec) { woken += !ec; }));
  pump(ctx);
  EXPECT_EQ(woken, 1);
  n.notify();
  pump(ctx);
  EXPECT_EQ(woken, 2);

  asio::cancellation_signal sig;
  std::error_code got;
  n.async_wait(asio::bind_cancellation_slot(
      sig.slot(), asio::bind_executor(ctx, [&](std::error_code ec) { got = ec; })));
  sig.emit(asio::cancellation_type::terminal);
  pump(ctx);
  EXPECT_EQ(got, asio::error::operation_aborted);
}

}  // namespace
