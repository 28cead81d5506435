#pragma once
// Object references and versioned download manifests: the small messages that
// transactions, transaction kinds and the model registry embed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "rpc/proto/message.hpp"

namespace rpc::proto {

// One version of one object.
struct ObjectReference {
  static constexpr std::string_view kName = "ObjectReference";
  std::optional<std::string> object_id;
  std::optional<uint64_t> version;
  std::optional<std::string> digest;
  friend bool operator==(const ObjectReference&, const ObjectReference&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "object_id", &ObjectReference::object_id, String{}},
        Field{2, "version", &ObjectReference::version, UInt64{}},
        Field{3, "digest", &ObjectReference::digest, String{}},
    };
  }
};

struct MetadataV1 {
  static constexpr std::string_view kName = "MetadataV1";
  std::optional<Bytes> checksum;  // the 32 raw checksum bytes
  std::optional<uint64_t> size;   // size in bytes
  friend bool operator==(const MetadataV1&, const MetadataV1&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "checksum", &MetadataV1::checksum, BytesF{}},
        Field{2, "size", &MetadataV1::size, UInt64{}},
    };
  }
};

// Versioned description of downloadable content.
struct Metadata {
  static constexpr std::string_view kName = "Metadata";
  std::optional<std::variant<MetadataV1>> version;
  friend bool operator==(const Metadata&, const Metadata&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Oneof{"version", &Metadata::version, Member{1, "metadata_v1", Msg{}}},
    };
  }
};

struct ManifestV1 {
  static constexpr std::string_view kName = "ManifestV1";
  std::optional<std::string> url;
  std::optional<Metadata> metadata;
  friend bool operator==(const ManifestV1&, const ManifestV1&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "url", &ManifestV1::url, String{}},
        Field{2, "metadata", &ManifestV1::metadata, Msg{}},
    };
  }
};

// Where a set of model weights or submitted data can be downloaded.
struct Manifest {
  static constexpr std::string_view kName = "Manifest";
  std::optional<std::variant<ManifestV1>> version;
  friend bool operator==(const Manifest&, const Manifest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Oneof{"version", &Manifest::version, Member{1, "manifest_v1", Msg{}}},
    };
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_REFERENCE_MESSAGES(X) \
  X(ObjectReference) \
  X(MetadataV1) \
  X(Metadata) \
  X(ManifestV1) \
  X(Manifest)
MIRN_PROTO_REFERENCE_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
