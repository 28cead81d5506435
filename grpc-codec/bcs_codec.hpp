#pragma once
// gRPC message bodies as BCS records, for the services that speak BCS instead of protobuf
// (scoring, admin, faucet).
//
// A `BcsCodec<Req, Resp>` plugs into the channel's codec hook (platform/grpc/channel.hpp): the
// encoder serializes one request record straight into the frame body, the decoder turns the
// body of one received frame into one response record. Both are stateless and made per call.
//
// Every BCS failure becomes INTERNAL with the BCS error's display text as message. An empty
// body is "no record yet" rather than an error, so a reply stream that carries only an empty
// message and then OK ends in the channel's "Missing response message.".
#include <asio/awaitable.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bcs.hpp"
#include "platform/core/result.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/grpc/status.hpp"

namespace codec {

namespace bcs = platform::bcs;
using platform::Result;
using platform::grpc::Status;

// INTERNAL with the BCS error's text; no details, no metadata.
Status status_from_bcs(const bcs::Error& error);

using platform::grpc::Frame;

// Appends to the outgoing frame.
struct FrameSink {
  Frame* out;
  bool* overflow;
  void put(const uint8_t* p, std::size_t n) {
    if (*overflow) return;
    if (n > out->max_size() - out->size()) {
      *overflow = true;
      return;
    }
    out->insert(out->end(), p, p + n);
  }
};

template <class Req>
struct BcsEncoder {
  // Serializes `request` after whatever `body` already holds (the channel passes the frame
  // with its 5-byte prefix). A record without fields appends nothing.
  Result<void, Status> encode(const Req& request, Frame& body) const {
    bool overflow = false;
    const std::size_t start = body.size();
    bcs::Encoder<FrameSink> e{FrameSink{&body, &overflow}};
    bcs::encode(e, request);
    if (overflow) {
      body.resize(start);
      return platform::unexpected(status_from_bcs(bcs::Error::io("failed to write whole buffer")));
    }
    if (auto r = e.finish(); !r) {
      body.resize(start);
      return platform::unexpected(status_from_bcs(r.error()));
    }
    return {};
  }
};

template <class Resp>
struct BcsDecoder {
  // One record that takes the whole body; nullopt for an empty body that does not decode.
  Result<std::optional<Resp>, Status> decode(std::string body) const {
    const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    auto record = bcs::from_bytes<Resp>(bytes);
    if (body.empty()) {
      if (!record) return std::optional<Resp>();
      return std::optional<Resp>(std::move(*record));
    }
    if (!record) return platform::unexpected(status_from_bcs(record.error()));
    return std::optional<Resp>(std::move(*record));
  }
};

template <class Req, class Resp>
struct BcsCodec {
  using request_type = Req;
  using response_type = Resp;

  BcsEncoder<Req> encoder() const { return {}; }
  BcsDecoder<Resp> decoder() const { return {}; }

  // The channel's codec hook.
  Result<void, Status> encode(const Req& request, Frame& body) const { return encoder().encode(request, body); }
  Result<std::optional<Resp>, Status> decode(std::string body) const { return decoder().decode(std::move(body)); }
};

// Connects now (no connect timeout, no keep-alive, no accepted response encodings, the
// default 4 MiB receive limit) and waits for the connection: "invalid URI" or
// "transport error".
asio::awaitable<Result<platform::grpc::Channel, platform::grpc::TransportError>> connect(std::string url);

// One unary call with a BCS body: readiness ("Service was not ready: ..."), the request as
// the only message, no metadata, no deadline; the decoded record or the call's status.
template <class Req, class Resp>
asio::awaitable<Result<Resp, Status>> unary(platform::grpc::Channel channel, std::string path, Req request) {
  if (auto ready = channel.ready(); !ready) co_return platform::unexpected(std::move(ready.error()));
  auto r = co_await platform::grpc::unary<BcsCodec<Req, Resp>>(std::move(channel), std::move(path),
                                                                std::move(request));
  if (!r) co_return platform::unexpected(std::move(r.error()));
  co_return std::move(r->message);
}

// ---- field forms shared by the records of these services ----

// A size held as 32 bits and carried as u64.
template <class S>
void encode_size(bcs::Encoder<S>& e, uint32_t v) {
  e.u64(v);
}
// The u64 must fit 32 bits: "invalid value: integer `{}`, expected usize" otherwise.
bcs::Res<uint32_t> decode_size(bcs::Decoder& d);

// A sequence of f32, each the 4 little-endian bytes of its IEEE-754 form.
template <class S>
void encode_f32_seq(bcs::Encoder<S>& e, const std::vector<float>& v) {
  e.length(v.size());
  for (float f : v) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof f);
    std::memcpy(&bits, &f, sizeof bits);
    e.u32(bits);
  }
}
// Reserves for at most 262,144 elements (1 MiB) up front, whatever the count says.
bcs::Res<std::vector<float>> decode_f32_seq(bcs::Decoder& d);

}  // namespace codec
