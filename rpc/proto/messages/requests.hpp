/*
 * Plain value structs hold the parameters of each call, and a compile-time table returned by
 * `fields()` ties their members to protobuf field numbers and wire types. A caller fills a request
 * through `new_`, the setters or direct member assignment, and the codecs work from the table, so
 * a member needs an entry there to travel. Nothing here validates a value or insists that a field
 * is set; absence is simply an empty optional or vector. The setters are rvalue-qualified: they
 * chain on a temporary or on `std::move(request)`, and the request they were called on is left
 * moved-from, so the returned one must be kept.
 */
#pragma once
// Request messages, one per method of the full node's services, with their
// consuming builders: `new_` where a request has one, then `with_...` setters
// that take the request by value and return it, so calls chain. Every setter
// replaces what the field held before.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/encoding/hex.hpp"
#include "rpc/proto/message.hpp"
#include "rpc/proto/well_known.hpp"
#include "rpc/proto/messages/transaction.hpp"

namespace rpc::proto {

// The call takes no parameters, so the field table is an empty tuple and any two values compare
// equal.
struct GetServiceInfoRequest {
  static constexpr std::string_view kName = "GetServiceInfoRequest";
  friend bool operator==(const GetServiceInfoRequest&, const GetServiceInfoRequest&) = default;
  static constexpr auto fields() { return std::tuple{}; }
};

struct GetObjectRequest {
  static constexpr std::string_view kName = "GetObjectRequest";
  std::optional<std::string> object_id;
  std::optional<uint64_t> version;  // absent asks for the current version
  std::optional<FieldMask> read_mask;
  // Equality compares presence as well as value: a request with `version` absent differs from one
  // with `version` 0.
  friend bool operator==(const GetObjectRequest&, const GetObjectRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The number is what identifies a field in protobuf's encoding, so it has to stay fixed once
    // peers use it. The order of the struct's members carries no such meaning.
    return std::tuple{
        Field{1, "object_id", &GetObjectRequest::object_id, String{}},
        Field{2, "version", &GetObjectRequest::version, UInt64{}},
        Field{3, "read_mask", &GetObjectRequest::read_mask, Msg{}},
    };
  }

  // A request for the current version of the object: `object_id` is "0x"
  // followed by the 32 id bytes as lowercase hex digits.
  static GetObjectRequest new_(std::span<const uint8_t, 32> object_id) {
    // `version` stays absent, which is what makes this ask for the current version; assign it
    // afterwards to ask for a particular one. `read_mask` is left absent too.
    GetObjectRequest request;
    // `encode` yields digits without a prefix, two per byte, so the text is 2 + 64 = 66 characters
    // long. The fixed extent of the span rules out an array of another length at compile time, so
    // no length check is needed here.
    request.object_id = "0x" + platform::hex::encode(object_id);
    return request;
  }
};

struct GetTransactionRequest {
  static constexpr std::string_view kName = "GetTransactionRequest";
  std::optional<std::string> digest;
  std::optional<FieldMask> read_mask;
  friend bool operator==(const GetTransactionRequest&, const GetTransactionRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "digest", &GetTransactionRequest::digest, String{}},
        Field{2, "read_mask", &GetTransactionRequest::read_mask, Msg{}},
    };
  }

  GetTransactionRequest with_digest(std::string value) && {
    digest = std::move(value);
    // Inside the function `*this` is an lvalue even though the method is rvalue-qualified, so
    // without the move the whole request would be copied on each link of a chain.
    return std::move(*this);
  }
  GetTransactionRequest with_read_mask(FieldMask mask) && {
    read_mask = std::move(mask);
    return std::move(*this);
  }
};

// With neither member of `checkpoint_id` set the request asks for the latest
// checkpoint.
struct GetCheckpointRequest {
  static constexpr std::string_view kName = "GetCheckpointRequest";
  // sequence_number (1) or digest (2)
  std::optional<std::variant<uint64_t, std::string>> checkpoint_id;
  std::optional<FieldMask> read_mask;
  // A selected sequence number of 0 is not equal to an empty `checkpoint_id`: the first names
  // checkpoint 0, the second asks for the latest.
  friend bool operator==(const GetCheckpointRequest&, const GetCheckpointRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The oneof's members are listed in the order of the variant's alternatives, number first and
    // text second; keep the two in step when adding one. The variant holds a single alternative,
    // so choosing a digest drops a sequence number set earlier. Numbers 1 and 2 are taken by the
    // oneof, hence 3 for the mask.
    return std::tuple{
        Oneof{"checkpoint_id", &GetCheckpointRequest::checkpoint_id,
              Member{1, "sequence_number", UInt64{}}, Member{2, "digest", String{}}},
        Field{3, "read_mask", &GetCheckpointRequest::read_mask, Msg{}},
    };
  }

  // No setter covers `checkpoint_id`; assign it before this call or on the returned request.
  GetCheckpointRequest with_read_mask(FieldMask mask) && {
    read_mask = std::move(mask);
    return std::move(*this);
  }
};

struct GetEpochRequest {
  static constexpr std::string_view kName = "GetEpochRequest";
  // Epoch 0 is a real value here, so test for presence rather than for zero.
  std::optional<uint64_t> epoch;  // absent asks for the current epoch
  std::optional<FieldMask> read_mask;
  friend bool operator==(const GetEpochRequest&, const GetEpochRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &GetEpochRequest::epoch, UInt64{}},
        Field{2, "read_mask", &GetEpochRequest::read_mask, Msg{}},
    };
  }

  GetEpochRequest with_read_mask(FieldMask mask) && {
    read_mask = std::move(mask);
    return std::move(*this);
  }
};

struct GetBalanceRequest {
  static constexpr std::string_view kName = "GetBalanceRequest";
  std::optional<std::string> owner;
  friend bool operator==(const GetBalanceRequest&, const GetBalanceRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "owner", &GetBalanceRequest::owner, String{}},
    };
  }
};

// One page of the objects an address owns.
struct ListOwnedObjectsRequest {
  static constexpr std::string_view kName = "ListOwnedObjectsRequest";
  std::optional<std::string> owner;
  std::optional<uint32_t> page_size;
  // Has the same type as the response's token, so it can be moved across unchanged. A first
  // request has no previous page and leaves it absent.
  std::optional<Bytes> page_token;  // the `next_page_token` of the previous page
  std::optional<FieldMask> read_mask;
  std::optional<std::string> object_type;  // filters by the object type's text
  friend bool operator==(const ListOwnedObjectsRequest&, const ListOwnedObjectsRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The mask's number differs between requests (4 here, 5 in `ListTargetsRequest`, 1 in
    // `SubscribeCheckpointsRequest`), so an entry can't be copied from one table to another
    // without checking it.
    return std::tuple{
        Field{1, "owner", &ListOwnedObjectsRequest::owner, String{}},
        Field{2, "page_size", &ListOwnedObjectsRequest::page_size, UInt32{}},
        Field{3, "page_token", &ListOwnedObjectsRequest::page_token, BytesF{}},
        Field{4, "read_mask", &ListOwnedObjectsRequest::read_mask, Msg{}},
        Field{5, "object_type", &ListOwnedObjectsRequest::object_type, String{}},
    };
  }
};

struct ListTargetsRequest {
  static constexpr std::string_view kName = "ListTargetsRequest";
  std::optional<std::string> status;  // filters by the target status text
  // Independent of `status`: either, both or neither may be present.
  std::optional<uint64_t> epoch;
  std::optional<uint32_t> page_size;
  std::optional<Bytes> page_token;
  std::optional<FieldMask> read_mask;
  friend bool operator==(const ListTargetsRequest&, const ListTargetsRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "status", &ListTargetsRequest::status, String{}},
        Field{2, "epoch", &ListTargetsRequest::epoch, UInt64{}},
        Field{3, "page_size", &ListTargetsRequest::page_size, UInt32{}},
        Field{4, "page_token", &ListTargetsRequest::page_token, BytesF{}},
        Field{5, "read_mask", &ListTargetsRequest::read_mask, Msg{}},
    };
  }
};

struct SubscribeCheckpointsRequest {
  static constexpr std::string_view kName = "SubscribeCheckpointsRequest";
  std::optional<FieldMask> read_mask;
  friend bool operator==(const SubscribeCheckpointsRequest&, const SubscribeCheckpointsRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "read_mask", &SubscribeCheckpointsRequest::read_mask, Msg{}},
    };
  }

  SubscribeCheckpointsRequest with_read_mask(FieldMask mask) && {
    read_mask = std::move(mask);
    return std::move(*this);
  }
};

struct ExecuteTransactionRequest {
  static constexpr std::string_view kName = "ExecuteTransactionRequest";
  std::optional<Transaction> transaction;
  // A repeated field has no absent state; an empty vector is the only way to say there are no
  // signatures.
  std::vector<UserSignature> signatures;
  std::optional<FieldMask> read_mask;
  friend bool operator==(const ExecuteTransactionRequest&, const ExecuteTransactionRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "transaction", &ExecuteTransactionRequest::transaction, Msg{}},
        Field{2, "signatures", &ExecuteTransactionRequest::signatures, Msg{}},
        Field{3, "read_mask", &ExecuteTransactionRequest::read_mask, Msg{}},
    };
  }

  // Sets the transaction alone. Signatures start out empty and have to be supplied with
  // `with_signatures`; pass the transaction with `std::move` to avoid copying it.
  static ExecuteTransactionRequest new_(Transaction tx) {
    ExecuteTransactionRequest request;
    request.transaction = std::move(tx);
    return request;
  }
  ExecuteTransactionRequest with_signatures(std::vector<UserSignature> list) && {
    // The whole list is replaced, not appended to: two calls with one signature each leave one
    // signature, so gather them all before calling.
    signatures = std::move(list);
    return std::move(*this);
  }
  ExecuteTransactionRequest with_read_mask(FieldMask mask) && {
    read_mask = std::move(mask);
    return std::move(*this);
  }
};

// Carries no signatures, unlike `ExecuteTransactionRequest`, which is why its mask is field 2
// rather than 3.
struct SimulateTransactionRequest {
  static constexpr std::string_view kName = "SimulateTransactionRequest";
  std::optional<Transaction> transaction;
  std::optional<FieldMask> read_mask;
  // Field 3 is part of the schema but has no meaning for this client, which
  // never sets it.
  std::optional<int32_t> field_3;
  friend bool operator==(const SimulateTransactionRequest&, const SimulateTransactionRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "transaction", &SimulateTransactionRequest::transaction, Msg{}},
        Field{2, "read_mask", &SimulateTransactionRequest::read_mask, Msg{}},
        Field{3, "field_3", &SimulateTransactionRequest::field_3, Int32{}},
    };
  }

  // With no `new_` here, a chain starts from a default-constructed request, and the transaction
  // remains absent until this is called.
  SimulateTransactionRequest with_transaction(Transaction tx) && {
    transaction = std::move(tx);
    return std::move(*this);
  }
  SimulateTransactionRequest with_read_mask(FieldMask mask) && {
    read_mask = std::move(mask);
    return std::move(*this);
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_REQUESTS_MESSAGES(X) \
  X(GetServiceInfoRequest) \
  X(GetObjectRequest) \
  X(GetTransactionRequest) \
  X(GetCheckpointRequest) \
  X(GetEpochRequest) \
  X(GetBalanceRequest) \
  X(ListOwnedObjectsRequest) \
  X(ListTargetsRequest) \
  X(SubscribeCheckpointsRequest) \
  X(ExecuteTransactionRequest) \
  X(SimulateTransactionRequest)
// The list uses unqualified names, so it is expanded inside the namespace and after the structs
// are defined. A new request needs its own `X(...)` line to get its codec declaration here.
MIRN_PROTO_REQUESTS_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
