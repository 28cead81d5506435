/*
 * Plain structs for four google.protobuf messages, each pairing its data members with a constexpr
 * table that describes them. An entry in fields() binds a field number and name to a member
 * pointer and a codec, and generic templates such as the dump and sample tools walk that tuple
 * instead of knowing the struct. A member without an entry would take part in the equality
 * comparison yet be invisible to those templates.
 */
#pragma once
// The protobuf well-known types the schema uses. Their fields have implicit presence (plain
// members, omitted on the wire when zero or empty), as their published schema defines.
#include "rpc/proto/message.hpp"

namespace rpc::proto {

// Both members are signed, so the struct itself can hold negative values; the CheckpointSummary
// conversion refuses them before it computes milliseconds.
struct Timestamp {
  static constexpr std::string_view kName = "Timestamp";
  static constexpr std::string_view kFullName = "google.protobuf.Timestamp";
  int64_t seconds = 0;
  int32_t nanos = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "seconds", &Timestamp::seconds, Int64{}},
        Field{2, "nanos", &Timestamp::nanos, Int32{}},
    };
  }
};

struct Duration {
  static constexpr std::string_view kName = "Duration";
  static constexpr std::string_view kFullName = "google.protobuf.Duration";
  int64_t seconds = 0;
  int32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "seconds", &Duration::seconds, Int64{}},
        Field{2, "nanos", &Duration::nanos, Int32{}},
    };
  }
};

struct FieldMask {
  static constexpr std::string_view kName = "FieldMask";
  static constexpr std::string_view kFullName = "google.protobuf.FieldMask";
  std::vector<std::string> paths;
  friend bool operator==(const FieldMask&, const FieldMask&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The vector type of the member is what makes this entry repeated; the codec describes a
    // single element.
    return std::tuple{
        Field{1, "paths", &FieldMask::paths, String{}},
    };
  }
};

struct Any {
  static constexpr std::string_view kName = "Any";
  static constexpr std::string_view kFullName = "google.protobuf.Any";
  std::string type_url;
  Bytes value;
  friend bool operator==(const Any&, const Any&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The payload stays as raw bytes next to the URL that names its type, and nothing here unpacks
    // it.
    return std::tuple{
        Field{1, "type_url", &Any::type_url, String{}},
        Field{2, "value", &Any::value, BytesF{}},
    };
  }
};

}  // namespace rpc::proto
