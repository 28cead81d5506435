/*
 * Turns wire messages, and the client's object records, into domain values. Message fields may be
 * absent, so a conversion tests for presence, converts, and returns at the first failure with an
 * error naming the field; nothing half-built is handed back. Manifests nest their metadata,
 * balance changes rely on the 128-bit parser, and object sets go through the client record first
 * and then through the two converters that cannot fail. Nothing is shared between calls.
 */
#include "rpc/utils/from_proto.hpp"

#include <string>
#include <utility>

#include "rpc/types/from_proto.hpp"

namespace rpc::utils {

namespace proto = rpc::proto;
namespace dom = ::types;
using platform::unexpected;
using Error = TryFromProtoError;

namespace {

platform::TextError text_error(const char* t) { return platform::TextError{t}; }

}  // namespace

Result<__int128, platform::TextError> parse_i128(std::string_view text) {
  if (text.empty()) return unexpected(text_error("cannot parse integer from empty string"));
  bool negative = false;
  // One sign at most is taken off: "+-5" fails at the "-" in the loop, and a lone "-" counts as a
  // bad digit, not as empty text.
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return unexpected(text_error("invalid digit found in string"));
  }
  // Accumulated towards the sign, digit by digit from the left: a bad digit is reported where it
  // stands even when the value has already overflowed, and the reverse.
  constexpr __int128 kMax = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  // The negative range reaches one further than the positive, so a negative number is built
  // downwards from zero. Negating a positive total could not produce this smallest value.
  constexpr __int128 kMin = -kMax - 1;
  __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return unexpected(text_error("invalid digit found in string"));
    const int d = c - '0';
    if (negative) {
      // The first test keeps value * 10 in range, so the second can compute it without overflow.
      // At -17014118346046923173168730371588410572 a further digit 8 still fits and a 9 does not.
      if (value < kMin / 10 || value * 10 < kMin + d) {
        return unexpected(text_error("number too small to fit in target type"));
      }
      value = value * 10 - d;
    } else {
      // The mirror of the negative case, where the last digit that fits after kMax / 10 is 7.
      if (value > kMax / 10 || value * 10 > kMax - d) {
        return unexpected(text_error("number too large to fit in target type"));
      }
      value = value * 10 + d;
    }
  }
  return value;
}

// The checksum is settled before the size is looked at, so a message lacking both reports the
// checksum.
Result<dom::Metadata, Error> metadata_from_proto(const proto::Metadata& m) {
  if (!m.version) return unexpected(Error::missing("metadata version"));
  const auto& v1 = std::get<proto::MetadataV1>(*m.version);
  if (!v1.checksum) return unexpected(Error::missing("checksum"));
  auto checksum = dom::checksum_from_bytes(v1.checksum->span());
  if (!checksum) return unexpected(Error::invalid("checksum", checksum.error()));
  if (!v1.size) return unexpected(Error::missing("size"));
  return dom::Metadata::v1(*checksum, *v1.size);  // every u64 is a machine size
}

Result<dom::Manifest, Error> manifest_from_proto(const proto::Manifest& m) {
  if (!m.version) return unexpected(Error::missing("manifest version"));
  const auto& v1 = std::get<proto::ManifestV1>(*m.version);
  if (!v1.url) return unexpected(Error::missing("url"));
  auto url = dom::Url::parse(*v1.url);
  if (!url) return unexpected(Error::invalid("url", url.error()));
  if (!v1.metadata) return unexpected(Error::missing("metadata"));
  auto metadata = metadata_from_proto(*v1.metadata);
  // The inner error becomes the cause, so a missing size surfaces as an invalid "metadata".
  if (!metadata) return unexpected(Error::invalid("metadata", std::move(metadata.error())));
  return dom::Manifest::v1(std::move(*url), std::move(*metadata));
}

Result<dom::Manifest, Error> manifest_from_proto(proto::Manifest&& m) {
  proto::Manifest owned = std::move(m);
  // The moved-in message dies with this call. The cast selects the const overload, which does the
  // work; passing an rvalue would call this function again.
  return manifest_from_proto(static_cast<const proto::Manifest&>(owned));
}

Result<BalanceChange, Error> balance_change_from_proto(const proto::BalanceChange& m) {
  if (!m.address) return unexpected(Error::missing("address"));
  auto address = dom::MirnAddress::from_str(*m.address);
  if (!address) return unexpected(Error::invalid("address", address.error()));
  if (!m.amount) return unexpected(Error::missing("amount"));
  auto amount = parse_i128(*m.amount);
  if (!amount) return unexpected(Error::invalid("amount", amount.error()));
  return BalanceChange{*address, *amount};
}

dom::Owner owner_from_client(const rpc::types::Owner& owner) {
  using O = rpc::types::Owner;
  if (const auto* a = std::get_if<O::AddressOwner>(&owner.value)) return dom::Owner::address_owner(dom::MirnAddress(a->address));
  if (const auto* s = std::get_if<O::Shared>(&owner.value)) return dom::Owner::shared(dom::Version(s->initial_shared_version));
  // Whatever is neither of the two kinds tested above ends up immutable, so a further kind needs
  // its own test before this line.
  return dom::Owner::immutable();
}

dom::Object object_from_client(const rpc::types::Object& object) {
  auto data = dom::ObjectData::new_with_id(dom::ObjectID(object.object_id), object.object_type,
                                           dom::Version(object.version), object.contents);
  return dom::Object::make(std::move(data), owner_from_client(object.owner),
                           dom::TransactionDigest(object.previous_transaction));
}

Result<dom::ObjectSet, Error> object_set_from_proto(const proto::ObjectSet& m) {
  dom::ObjectSet set;
  for (const auto& wire : m.objects) {
    auto client = rpc::types::from_proto(wire);
    if (!client) return unexpected(Error::invalid("object", std::move(client.error())));
    // Reached only for a good object; the first bad one ends the call and drops the set built so
    // far.
    set.insert(object_from_client(*client));
  }
  return set;
}

}  // namespace rpc::utils
