// The benchmark's full node: a grpc++ server (callback API) of the test side's schema that
// answers GetBalance, GetObject and ListOwnedObjects with canned values, so the clients
// compared against it, not the server, set the pace.
//
//   canned_peer [owned objects]
//
// Listens on 127.0.0.1 at a port of the system's choosing and prints "port N" once it
// accepts calls. Runs until its standard input closes, so it never outlives the benchmark
// that started it.
//
// Answers (every owner and id gets the same ones):
//   GetBalance        balance 1234567890 krellons
//   GetObject         a Coin object with the requested id (written without "0x"), version 7,
//                     owned by 33..33, contents the u64 1000000000 (little-endian), digest
//                     and previous transaction Base58 texts of 32 bytes
//   ListOwnedObjects  the owner's `owned objects` coins (ids 00..01 upward), page_size per
//                     page (50 when absent, at most 1000); the page token is the decimal
//                     index of the page's first object
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "mirn_rpc.grpc.pb.h"

namespace {

using grpc::CallbackServerContext;
using grpc::ServerUnaryReactor;
using grpc::Status;
namespace rpc = mirn::rpc;

constexpr std::uint64_t kBalance = 1234567890;
constexpr std::uint64_t kCoinValue = 1000000000;
constexpr std::uint32_t kDefaultPage = 50;
constexpr std::uint32_t kMaxPage = 1000;

// Inside object messages the node writes ids as 64 hex digits without "0x".
std::string hex_id(std::uint64_t n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064llx", static_cast<unsigned long long>(n));
  return buf;
}

std::string without_prefix(const std::string& id) { return id.rfind("0x", 0) == 0 ? id.substr(2) : id; }

void fill_coin(rpc::Object& o, const std::string& id) {
  o.set_object_id(id);
  o.set_version(7);
  o.set_digest("29d2S7vB453rNYFdR5Ycwt7y9haRT5fwVwL9zTmBhfV2");  // 32 bytes of 0x11
  auto* owner = o.mutable_owner();
  owner->set_kind(1);
  owner->set_address(std::string(64, '3'));
  o.set_object_type("Coin");
  std::string contents(8, '\0');
  for (int i = 0; i < 8; ++i) contents[i] = static_cast<char>((kCoinValue >> (8 * i)) & 0xff);
  o.set_contents(contents);
  o.set_previous_transaction("3JF3sEqM796hk5WFqA6EtmEwJQ9quALszsfJyvXNQKy3");  // 32 bytes of 0x22
}

ServerUnaryReactor* finish(CallbackServerContext* ctx, const Status& s) {
  auto* r = ctx->DefaultReactor();
  r->Finish(s);
  return r;
}

class Ledger final : public rpc::LedgerService::CallbackService {
  ServerUnaryReactor* GetObject(CallbackServerContext* ctx, const rpc::GetObjectRequest* req,
                                rpc::GetObjectResponse* resp) override {
    fill_coin(*resp->mutable_object(), req->has_object_id() ? without_prefix(req->object_id()) : hex_id(1));
    return finish(ctx, Status::OK);
  }
};

class State final : public rpc::StateService::CallbackService {
 public:
  explicit State(std::uint64_t owned) {
    objects_.resize(owned);
    for (std::uint64_t i = 0; i < owned; ++i) fill_coin(objects_[i], hex_id(i + 1));
  }

 private:
  ServerUnaryReactor* GetBalance(CallbackServerContext* ctx, const rpc::GetBalanceRequest*,
                                 rpc::GetBalanceResponse* resp) override {
    resp->set_balance(kBalance);
    return finish(ctx, Status::OK);
  }

  ServerUnaryReactor* ListOwnedObjects(CallbackServerContext* ctx, const rpc::ListOwnedObjectsRequest* req,
                                       rpc::ListOwnedObjectsResponse* resp) override {
    std::uint64_t start = 0;
    if (req->has_page_token()) {
      try {
        start = std::stoull(req->page_token());
      } catch (...) {
        return finish(ctx, Status(grpc::StatusCode::INVALID_ARGUMENT, "bad page token"));
      }
    }
    std::uint32_t size = req->has_page_size() && req->page_size() > 0 ? req->page_size() : kDefaultPage;
    if (size > kMaxPage) size = kMaxPage;
    const std::uint64_t end = std::min<std::uint64_t>(objects_.size(), start + size);
    for (std::uint64_t i = start; i < end; ++i) *resp->add_objects() = objects_[i];
    if (end < objects_.size()) resp->set_next_page_token(std::to_string(end));
    return finish(ctx, Status::OK);
  }

  std::vector<rpc::Object> objects_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t owned = argc > 1 ? std::stoull(argv[1]) : 10000;
  Ledger ledger;
  State state(owned);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&ledger);
  builder.RegisterService(&state);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "canned_peer: could not listen\n");
    return 1;
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->Shutdown();
  return 0;
}
