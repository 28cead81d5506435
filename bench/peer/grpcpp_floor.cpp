// The floor of the benchmark's network rows: grpc++'s own C++ client against the canned
// peer, answering the same commands as the Python clients' workers in bench/bench.py.
//
//   grpcpp_floor PORT
//
// First prints {"available": true} (or false with a "reason") after one GetBalance and one
// GetObject, then for each line of standard input one JSON line:
//   seq N WARMUP          N sequential GetBalance calls: "times" (seconds each), "wall", "cpu", "n"
//   concurrent N WIDTH    N GetObject calls, WIDTH in flight (callback API), after a warm-up
//                         of the same size: "wall", "cpu", "n"
//   walk                  ListOwnedObjects page by page to the end: "wall", "cpu", "count"
//   memory N WARMUP       resident memory growth over N GetObject calls: "growth", "n"
// CPU is the whole process's (grpc++'s own threads included).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "mirn_rpc.grpc.pb.h"

namespace {

namespace rpc = mirn::rpc;
using Clock = std::chrono::steady_clock;

const std::string kOwner(64, 'a');  // any owner: the peer answers them all alike
const std::string kObjectId = "0x" + std::string(62, '0') + "2a";
// Sent with both GetObject and ListOwnedObjects; the canned peer fills the same fields whatever
// the mask says.
const char* const kMask[] = {"object_id", "version", "digest", "object_type", "owner", "contents",
                             "previous_transaction"};

double cpu_now() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// statm counts in pages, total size first and resident second, hence the multiplication by the
// page size. If the file cannot be read the result is 0.
long rss_bytes() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Runs each command over two stubs that share one channel. The command methods return a finished
// JSON line or throw on a failed call, which main turns into an error line.
class Floor {
 public:
  explicit Floor(const std::shared_ptr<grpc::Channel>& ch)
      : state_(rpc::StateService::NewStub(ch)), ledger_(rpc::LedgerService::NewStub(ch)) {
    // Filled once and only read afterwards, which lets many calls in flight point at the same
    // request.
    object_req_.set_object_id(kObjectId);
    for (const char* p : kMask) object_req_.mutable_read_mask()->add_paths(p);
  }

  // Uses a new ClientContext because grpc++ allows one call per context. A successful reply
  // without a balance becomes NOT_FOUND and leaves *out as it was.
  grpc::Status balance(std::uint64_t* out) {
    grpc::ClientContext ctx;
    rpc::GetBalanceRequest req;
    req.set_owner(kOwner);
    rpc::GetBalanceResponse resp;
    auto s = state_->GetBalance(&ctx, req, &resp);
    if (s.ok() && !resp.has_balance()) return {grpc::StatusCode::NOT_FOUND, "balance not found in response"};
    *out = resp.balance();
    return s;
  }

  grpc::Status object(rpc::Object* out) {
    grpc::ClientContext ctx;
    rpc::GetObjectResponse resp;
    auto s = ledger_->GetObject(&ctx, object_req_, &resp);
    if (s.ok() && !resp.has_object()) return {grpc::StatusCode::NOT_FOUND, "no object returned"};
    *out = resp.object();
    return s;
  }

  // The warm-up runs before either clock is read. Each entry in times covers one call, while wall
  // also includes the loop's own bookkeeping.
  std::string seq(int n, int warmup) {
    std::uint64_t b = 0;
    for (int i = 0; i < warmup; ++i) check(balance(&b));
    const double cpu0 = cpu_now();
    const auto t0 = Clock::now();
    std::vector<double> times;
    // Reserved up front so that the vector never reallocates inside the measured loop.
    times.reserve(n);
    for (int i = 0; i < n; ++i) {
      const auto t = Clock::now();
      check(balance(&b));
      times.push_back(since(t));
    }
    // Both totals are taken before the JSON is built, so formatting thousands of times is not
    // counted.
    const double wall = since(t0), cpu = cpu_now() - cpu0;
    std::ostringstream o;
    // The default of six significant digits would print 12.3456789 as 12.3457.
    o.precision(9);
    o << "{\"times\": [";
    for (std::size_t i = 0; i < times.size(); ++i) o << (i ? ", " : "") << times[i];
    o << "], \"wall\": " << wall << ", \"cpu\": " << cpu << ", \"n\": " << n << "}";
    return o.str();
  }

  // Each lane keeps one call in flight, starting its next call from the previous one's callback.
  void lanes(int per_lane, int width) {
    // What one call needs until its callback runs: grpc++ keeps pointers to the context and the
    // response. Each lane sits behind a unique_ptr, so its address stays fixed.
    struct Lane {
      Floor* self;
      int left;
      std::unique_ptr<grpc::ClientContext> ctx;
      rpc::GetObjectResponse resp;
    };
    std::mutex m;
    std::condition_variable cv;
    // Starts at the full width instead of counting up, so a lane that finishes before the others
    // have started cannot bring it to 0 early.
    int running = width;
    bool failed = false;
    std::vector<std::unique_ptr<Lane>> all;
    // A std::function because the callback has to call start again by name. It captures this
    // function's locals by reference, so lanes must not return before the last callback is done
    // with them.
    std::function<void(Lane*)> start = [&](Lane* lane) {
      lane->ctx = std::make_unique<grpc::ClientContext>();
      lane->resp.Clear();
      ledger_->async()->GetObject(lane->ctx.get(), &object_req_, &lane->resp, [&, lane](grpc::Status s) {
        // left drops only after a good reply. With left at 3 the lane makes three calls: the first
        // two callbacks start another, the third falls through to the countdown.
        if (s.ok() && lane->resp.has_object() && --lane->left > 0) {
          start(lane);
          return;
        }
        std::lock_guard lk(m);
        failed = failed || !s.ok();
        // Notifies while m is held, so the waiter cannot wake, return and destroy cv during the
        // call.
        if (--running == 0) cv.notify_one();
      });
    };
    for (int i = 0; i < width; ++i) all.push_back(std::make_unique<Lane>(Lane{this, per_lane, nullptr, {}}));
    for (auto& lane : all) start(lane.get());
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return running == 0; });
    // Thrown only after every lane has ended; an earlier throw would destroy state that running
    // calls still use.
    if (failed) throw std::runtime_error("GetObject failed");
  }

  // Integer division drops the remainder: 1000 calls at width 64 give 15 per lane, so 960 are made
  // and n reports 960. The first round of lanes is the warm-up.
  std::string concurrent(int n, int width) {
    const int per_lane = n / width;
    lanes(per_lane, width);
    const double cpu0 = cpu_now();
    const auto t0 = Clock::now();
    lanes(per_lane, width);
    std::ostringstream o;
    o.precision(9);
    o << "{\"wall\": " << since(t0) << ", \"cpu\": " << cpu_now() - cpu0 << ", \"n\": " << per_lane * width << "}";
    return o.str();
  }

  // The first request has no token and no page size, so the canned peer starts at object 0 with
  // pages of 50. With 120 objects it returns tokens 50 and 100, then none: three calls.
  std::string walk() {
    const double cpu0 = cpu_now();
    const auto t0 = Clock::now();
    rpc::ListOwnedObjectsRequest req;
    req.set_owner(kOwner);
    for (const char* p : kMask) req.mutable_read_mask()->add_paths(p);
    std::vector<rpc::Object> objects;
    for (;;) {
      grpc::ClientContext ctx;
      rpc::ListOwnedObjectsResponse resp;
      check(state_->ListOwnedObjects(&ctx, req, &resp));
      // Moving the objects out leaves the response's element count unchanged, so the size test
      // below still sees the page's length.
      for (auto& o : *resp.mutable_objects()) objects.push_back(std::move(o));
      if (resp.objects_size() == 0 || !resp.has_next_page_token()) break;
      req.set_page_token(resp.next_page_token());
    }
    std::ostringstream o;
    o.precision(9);
    o << "{\"wall\": " << since(t0) << ", \"cpu\": " << cpu_now() - cpu0 << ", \"count\": " << objects.size() << "}";
    return o.str();
  }

  // The warm-up comes before the first reading so that one-time allocations are not taken for
  // growth. The result is a difference and can be negative if memory is given back.
  std::string memory(int n, int warmup) {
    rpc::Object obj;
    for (int i = 0; i < warmup; ++i) check(object(&obj));
    const long before = rss_bytes();
    for (int i = 0; i < n; ++i) check(object(&obj));
    std::ostringstream o;
    o << "{\"growth\": " << rss_bytes() - before << ", \"n\": " << n << "}";
    return o.str();
  }

  // Keeps only the message of a failed status; the code is dropped.
  static void check(const grpc::Status& s) {
    if (!s.ok()) throw std::runtime_error(s.error_message());
  }

 private:
  std::unique_ptr<rpc::StateService::Stub> state_;
  std::unique_ptr<rpc::LedgerService::Stub> ledger_;
  rpc::GetObjectRequest object_req_;
};

// Control characters become spaces, which keeps an answer on one line for a reader that takes one
// line per command.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  // Creating the channel does not wait for a connection, so an unreachable port first shows in the
  // balance call below.
  Floor floor(grpc::CreateChannel(std::string("127.0.0.1:") + argv[1], grpc::InsecureChannelCredentials()));
  std::uint64_t balance = 0;
  rpc::Object obj;
  auto s = floor.balance(&balance);
  if (s.ok()) s = floor.object(&obj);
  if (!s.ok()) {
    std::printf("{\"available\": false, \"reason\": %s}\n", quoted(s.error_message()).c_str());
  } else {
    std::printf("{\"available\": true}\n");
  }
  // Standard output is fully buffered on a pipe; without the flush the process at the other end
  // would wait forever.
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    // Numbers absent from the line leave these at 0; walk takes none.
    int a = 0, b = 0;
    in >> op >> a >> b;
    std::string answer;
    // A failed command costs only its own answer: the loop goes on and still prints one line for
    // each line read.
    try {
      if (op == "seq") answer = floor.seq(a, b);
      else if (op == "concurrent") answer = floor.concurrent(a, b);
      else if (op == "walk") answer = floor.walk();
      else if (op == "memory") answer = floor.memory(a, b);
      else answer = "{\"error\": " + quoted("unknown command " + op) + "}";
    } catch (const std::exception& e) {
      answer = "{\"error\": " + quoted(e.what()) + "}";
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}
