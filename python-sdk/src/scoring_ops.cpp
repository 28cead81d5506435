/*
 * Turns the Python arguments of a scoring call into one self-contained request, sends it, and
 * builds a Python-facing result from the reply; a second operation asks whether the service is
 * healthy. The check does the work on Python objects: it settles checksum and size of the data,
 * then reads each model entry in turn, and the first failure ends the call before anything is
 * sent. The body receives only the finished request, so it needs none of the arguments again.
 */
#include "python-sdk/src/scoring_ops.hpp"

#include <fmt/format.h>

#include <limits>
#include <span>
#include <utility>

#include "platform/core/value.hpp"
#include "sdk/crypto_utils.hpp"

namespace pysdk {

namespace {

using platform::unexpected;
using platform::python::Ref;
namespace value = platform::value;

Err missing(std::string_view field) { return to_py_val_err(fmt::format("missing '{}'", field)); }

// The attribute `name` of `o`, else its item `name`; nullptr with no
// exception set when neither lookup succeeds.
Ref lookup(PyObject* o, const char* name) {
  Ref found = Ref::steal(PyObject_GetAttrString(o, name));
  if (found) return found;
  PyErr_Clear();
  Ref key = Ref::steal(PyUnicode_FromString(name));
  if (!key) {
    PyErr_Clear();
    return Ref();
  }
  found = Ref::steal(PyObject_GetItem(o, key.get()));
  if (!found) PyErr_Clear();
  return found;
}

// A length as the service's size field; a length beyond 32 bits is refused
// rather than sent cut short.
platform::Result<std::uint32_t, Err> size_of(std::size_t n) {
  // 4294967295 is the largest length that passes; 4294967296 would become 0 in the cast below.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(overflow_error("out of range integral type conversion attempted"));
  }
  return static_cast<std::uint32_t>(n);
}

// These macros don't check the type, so callers must have established that `b` is a bytes object.
// The span owns nothing and is valid only while a reference to `b` is held.
std::span<const std::uint8_t> bytes_view(PyObject* b) {
  return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(b)), static_cast<std::size_t>(PyBytes_GET_SIZE(b))};
}

// Checksum and size of usable encrypted weights, or nothing. bytes are hashed
// in place; any other value must convert to byte values, else it counts as
// absent (its error cleared).
std::optional<std::pair<std::string, std::size_t>> weights_of(PyObject* entry) {
  Ref weights = lookup(entry, "encrypted_weights");
  if (!weights) return std::nullopt;
  if (PyBytes_Check(weights.get())) {
    auto b = bytes_view(weights.get());
    return std::pair{sdk::crypto_utils::commitment_base58(b), b.size()};
  }
  // A field that holds None is found but does not convert, so it ends as absent and the caller
  // falls back to the stated checksum and size. An empty bytes object, by contrast, counts as
  // weights of size 0.
  auto converted = extract_byte_vec(weights.get());
  if (!converted) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::pair{sdk::crypto_utils::commitment_base58(*converted), converted->size()};
}

// Widening keeps the exact value of each float, so 0.1f shows up in Python as 0.10000000149011612.
value::Value floats(const std::vector<float>& v) {
  value::List l;
  l.items.reserve(v.size());
  for (float f : v) l.items.emplace_back(static_cast<double>(f));
  return value::Value(std::move(l));
}

}  // namespace

std::optional<BytesObj::type> BytesObj::from(PyObject* o) {
  if (!PyBytes_Check(o)) {
    raise_not_instance(o, "bytes");
    return std::nullopt;
  }
  return Ref::borrow(o);
}

platform::Result<scoring::ManifestInput, Err> manifest_input(PyObject* entry) {
  scoring::ManifestInput m;
  Ref url = lookup(entry, "url");
  if (!url) return unexpected(missing("url"));
  auto url_text = extract_str(url.get());
  if (!url_text) return unexpected(take_pending_error());
  m.url = std::move(*url_text);

  if (Ref key = lookup(entry, "decryption_key")) {
    if (auto text = extract_str(key.get())) {
      m.decryption_key = std::move(*text);
    } else {
      PyErr_Clear();  // None or not a str: sent as absent
    }
  }

  // Usable weights settle both fields, and a checksum or size in the entry is then not even looked
  // up. Without them both are required, and checksum is looked up first, so an entry lacking both
  // reports 'checksum'.
  if (auto weights = weights_of(entry)) {
    auto size = size_of(weights->second);
    if (!size) return unexpected(std::move(size.error()));
    m.checksum = std::move(weights->first);
    m.size = *size;
    return m;
  }
  Ref checksum = lookup(entry, "checksum");
  if (!checksum) return unexpected(missing("checksum"));
  auto checksum_text = extract_str(checksum.get());
  if (!checksum_text) return unexpected(take_pending_error());
  Ref size = lookup(entry, "size");
  if (!size) return unexpected(missing("size"));
  auto size_value = extract_u32(size.get());
  if (!size_value) return unexpected(take_pending_error());
  m.checksum = std::move(*checksum_text);
  m.size = *size_value;
  return m;
}

platform::Result<std::tuple<scoring::ScoreRequest>, Err> Score::check(
    std::string data_url, std::vector<Ref> models, std::vector<float> target_embedding, std::optional<Ref> data,
    std::optional<std::string> data_checksum, std::optional<std::uint32_t> data_size, std::uint64_t seed) {
  scoring::ScoreRequest request;
  // Explicit values win over derived ones, each on its own: with 10 bytes of data and only
  // data_checksum given, the checksum is taken as it is and data_size becomes 10. A given size of
  // 0 counts as given.
  if (data) {
    auto b = bytes_view(data->get());
    if (!data_checksum) data_checksum = sdk::crypto_utils::commitment_base58(b);  // not compared when given
    if (!data_size) {
      auto size = size_of(b.size());
      if (!size) return unexpected(std::move(size.error()));
      data_size = *size;
    }
  } else if (!data_checksum || !data_size) {
    return unexpected(to_py_val_err(std::string("Either data or both data_checksum and data_size are required")));
  }
  request.models.reserve(models.size());
  for (const Ref& entry : models) {
    auto m = manifest_input(entry.get());
    if (!m) return unexpected(std::move(m.error()));
    request.models.push_back(std::move(*m));
  }
  request.data_url = std::move(data_url);
  // Both optionals are filled here: the data branch derives whatever is absent, and the other
  // branch has returned unless both were given.
  request.data_checksum = std::move(*data_checksum);
  request.data_size = *data_size;
  request.target_embedding = std::move(target_embedding);
  request.seed = seed;
  return std::tuple{std::move(request)};
}

Task<Namespace> Score::body(sdk::MirnClient client, scoring::ScoreRequest request) {
  auto response = co_await client.score(std::move(request));
  if (!response) co_return unexpected(to_py_err(response.error()));
  value::Dict d;
  d.add("winner", response->winner);
  d.add("loss_score", floats(response->loss_score));
  d.add("embedding", floats(response->embedding));
  d.add("distance", floats(response->distance));
  co_return Namespace{value::Value(std::move(d))};
}

Task<bool> ScoringHealth::body(sdk::MirnClient client) {
  auto healthy = co_await client.scoring_health();
  if (!healthy) co_return unexpected(to_py_err(healthy.error()));
  co_return *healthy;
}

}  // namespace pysdk
