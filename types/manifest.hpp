#pragma once
// Manifests: where model weights or submitted data can be downloaded (a URL, the checksum of
// the bytes found there and their size).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/bcs.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "platform/url/url.hpp"
#include "types/digests.hpp"

namespace types {

namespace bcs = platform::bcs;

// An unsigned machine-size integer, 64 bits wide and written as 8 bytes: every value read
// from bytes is taken. At 32 bits, one model's manifest stating 4 GiB or more would make the
// whole system state that holds it unreadable.
struct Usize {
  uint64_t value = 0;

  constexpr Usize() = default;
  constexpr Usize(uint64_t v) : value(v) {}
  constexpr operator uint64_t() const { return value; }

  void debug_fmt(std::string& out) const { out += std::to_string(value); }
  platform::value::Value to_value() const { return value; }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    e.u64(value);
  }
  static bcs::Res<Usize> bcs_decode(bcs::Decoder& d);

  auto operator<=>(const Usize&) const = default;
};

// An absolute URL in parsed form. BCS carries its serialization as a text; decoding parses
// it again, so a URL that was not in normal form is written back normalised.
class Url {
 public:
  Url() = default;
  explicit Url(platform::url::Url parsed) : parsed_(std::move(parsed)) {}

  // Parses an absolute URL (no base).
  static platform::Result<Url, platform::url::ParseError> parse(std::string_view text);

  const platform::url::Url& parsed() const { return parsed_; }
  // The normal serialization.
  const std::string& as_str() const { return parsed_.href(); }
  const std::string& to_string() const { return parsed_.href(); }

  // The serialization in double quotes.
  void debug_fmt(std::string& out) const;
  platform::value::Value to_value() const { return parsed_.href(); }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    e.str(parsed_.href());
  }
  // A text that is not a URL fails with the parser's reason, ": " and the text in quotes.
  static bcs::Res<Url> bcs_decode(bcs::Decoder& d);

  bool operator==(const Url& o) const { return parsed_ == o.parsed_; }

 private:
  platform::url::Url parsed_;
};

struct MetadataV1 {
  Checksum checksum;
  Usize size;

  static constexpr std::string_view kName = "MetadataV1";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("checksum", &MetadataV1::checksum), platform::field("size", &MetadataV1::size)};
  }
  bool operator==(const MetadataV1&) const = default;
};

struct Metadata {
  struct V1 {
    MetadataV1 inner;
    static constexpr std::string_view kName = "V1";
    static constexpr auto kShape = platform::Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{platform::field("0", &V1::inner)}; }
    bool operator==(const V1&) const = default;
  };
  using Variant = std::variant<V1>;
  static constexpr std::string_view kName = "Metadata";
  Variant value;

  static Metadata v1(Checksum checksum, uint64_t size) { return {V1{MetadataV1{checksum, Usize(size)}}}; }
  const MetadataV1& as_v1() const { return std::get<V1>(value).inner; }
  const Checksum& checksum() const { return as_v1().checksum; }
  uint64_t size() const { return as_v1().size; }

  bool operator==(const Metadata&) const = default;
};

struct ManifestV1 {
  Url url;
  Metadata metadata;

  static constexpr std::string_view kName = "ManifestV1";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("url", &ManifestV1::url), platform::field("metadata", &ManifestV1::metadata)};
  }
  bool operator==(const ManifestV1&) const = default;
};

struct Manifest {
  struct V1 {
    ManifestV1 inner;
    static constexpr std::string_view kName = "V1";
    static constexpr auto kShape = platform::Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{platform::field("0", &V1::inner)}; }
    bool operator==(const V1&) const = default;
  };
  using Variant = std::variant<V1>;
  static constexpr std::string_view kName = "Manifest";
  Variant value;

  static Manifest v1(Url url, Metadata metadata) { return {V1{ManifestV1{std::move(url), std::move(metadata)}}}; }
  const ManifestV1& as_v1() const { return std::get<V1>(value).inner; }
  const Url& url() const { return as_v1().url; }
  const Metadata& metadata() const { return as_v1().metadata; }

  bool operator==(const Manifest&) const = default;
};

// Where a data submission can be downloaded: a Manifest under its own container name, with
// no bytes of its own.
struct SubmissionManifest {
  Manifest manifest;

  static constexpr std::string_view kName = "SubmissionManifest";
  static constexpr auto kShape = platform::Shape::TupleStruct;
  static constexpr auto fields() { return std::tuple{platform::field("0", &SubmissionManifest::manifest)}; }
  bool operator==(const SubmissionManifest&) const = default;
};

}  // namespace types
