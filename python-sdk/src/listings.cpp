/*
 * Turns listing arguments into request messages and the replies into value trees for Python. Each
 * operation body checks its arguments, builds a complete request, awaits the client, then either
 * maps the failed status to a Python error or converts the reply. The owned-object listing pulls
 * items one by one through collect_owned, while both target listings share one request builder and
 * one target converter and differ in mask and result shape. Arguments are taken by value, so the
 * coroutine frame owns them across each suspension.
 */
#include "python-sdk/src/listings.hpp"

#include "python-sdk/src/ledger_operations.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/core/utf8.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/convert.hpp"

namespace pysdk {

namespace value = platform::value;

std::optional<types::ObjectType> object_type_of_word(std::string_view lowered) {
  struct Word {
    std::string_view text;
    types::ObjectType::Kind kind;
  };
  // Two spellings may share a kind. The array size must equal the number of rows: a larger one
  // would add a zeroed row whose empty text matches an empty word.
  static constexpr std::array<Word, 6> kWords = {{
      {"coin", types::ObjectType::Coin},
      {"staked_mirn", types::ObjectType::StakedMirn},
      {"stakedmirn", types::ObjectType::StakedMirn},
      {"target", types::ObjectType::Target},
      {"system_state", types::ObjectType::SystemState},
      {"systemstate", types::ObjectType::SystemState},
  }};
  for (const auto& w : kWords) {
    if (w.text == lowered) return types::ObjectType(w.kind);
  }
  return std::nullopt;
}

Err unknown_object_type(std::string_view word) {
  return to_py_val_err(
      fmt::format("Unknown object type '{}'. Valid types: coin, staked_mirn, target, system_state", word));
}

rpc::proto::ListOwnedObjectsRequest owned_objects_request(std::string owner, std::optional<types::ObjectType> kind,
                                                          std::optional<std::uint32_t> limit) {
  rpc::proto::ListOwnedObjectsRequest request;
  request.owner = std::move(owner);
  request.page_size = limit;
  if (kind) request.object_type = kind->to_string();
  return request;
}

std::string status_filter(std::optional<std::string> status, bool claimable) {
  // claimable wins over any status given: status "open" with claimable true sends "claimable".
  if (claimable) return "claimable";
  return status ? std::move(*status) : std::string("open");
}

namespace {

// Works on decoded code points, not bytes, because 0x85 and 0xA0 also occur as UTF-8 continuation
// bytes: "à" is C3 A0, and a bytewise trim would cut it in half.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t n = platform::utf8::decode(text, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Stopping at begin covers text that is all white space: the first loop has then consumed
  // everything and the result is an empty view.
  while (end > begin) {
    // For "a" followed by U+3000 (E3 80 80), start steps back from the last 80 to E3, decode
    // reports 3 bytes, which equals end - start, and end drops from 4 to 1.
    std::size_t start = end - 1;  // back to the first byte of the last code point
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t n = platform::utf8::decode(text, start, c);
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

rpc::proto::FieldMask mask_paths(std::string_view text) {
  rpc::proto::FieldMask mask;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Added before the test for the last piece, so the text after the final comma counts too: "id,
    // status" gives "id" and "status", and "id," gives "id" and an empty path.
    mask.paths.emplace_back(trim_white_space(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

rpc::proto::ListTargetsRequest targets_request(std::optional<std::string> status, bool claimable,
                                               std::optional<std::uint64_t> epoch,
                                               std::optional<std::uint32_t> limit, std::string_view mask) {
  rpc::proto::ListTargetsRequest request;
  request.status = status_filter(std::move(status), claimable);
  request.epoch = epoch;
  request.page_size = limit;
  request.read_mask = mask_paths(mask);
  return request;
}

std::string with_id_prefix(std::string text) {
  // The test is case-sensitive: "ab" becomes "0xab", "0X12" becomes "0x0X12", and an empty text
  // becomes "0x".
  if (text.starts_with("0x")) return text;
  return "0x" + text;
}

namespace {

value::Value optional_id(const std::optional<std::string>& text) {
  if (!text) return value::None{};
  return with_id_prefix(*text);
}

value::Value optional_text(const std::optional<std::string>& text) {
  if (!text) return value::None{};
  return *text;
}

}  // namespace

value::Value target_value(const rpc::proto::Target& t) {
  value::List embedding;
  embedding.items.reserve(t.embedding.size());
  // Widening to double is exact, so Python shows the float's own value: 0.1F appears as
  // 0.10000000149011612.
  for (float x : t.embedding) embedding.items.emplace_back(static_cast<double>(x));
  value::List model_ids;
  model_ids.items.reserve(t.model_ids.size());
  for (const auto& id : t.model_ids) model_ids.items.emplace_back(with_id_prefix(id));

  value::Dict d;
  // The prefix is added only to an id that is present, so an absent one stays "" instead of
  // becoming "0x".
  d.add("id", t.id ? with_id_prefix(*t.id) : std::string());
  d.add("status", t.status.value_or(std::string()));
  d.add("embedding", std::move(embedding));
  d.add("model_ids", std::move(model_ids));
  d.add("distance_threshold", static_cast<double>(t.distance_threshold.value_or(0.0F)));
  d.add("reward_pool", t.reward_pool.value_or(0));
  d.add("generation_epoch", t.generation_epoch.value_or(0));
  d.add("bond_amount", t.bond_amount.value_or(0));
  d.add("submitter", optional_id(t.submitter));
  d.add("winning_model_id", optional_id(t.winning_model_id));
  // The key is added even when no URL came back, as can happen under the get_targets mask, which
  // does not ask for it.
  d.add("data_url", optional_text(t.data_url));
  return d;
}

value::Value page_token_value(const std::optional<rpc::proto::Bytes>& token) {
  if (!token) return value::None{};
  const std::string_view text(reinterpret_cast<const char*>(token->data()), token->size());
  if (!platform::utf8::valid(text)) return std::string();
  return std::string(text);
}

value::Value target_page_value(const rpc::proto::ListTargetsResponse& page) {
  value::List targets;
  targets.items.reserve(page.targets.size());
  for (const auto& t : page.targets) targets.items.push_back(target_value(t));
  value::Dict d;
  d.add("targets", std::move(targets));
  d.add("next_page_token", page_token_value(page.next_page_token));
  return d;
}

// ---- the operations

std::optional<ObjectTypeWord> ObjectTypeArg::from(PyObject* o) {
  auto text = extract_str(o);
  if (!text) return std::nullopt;
  // Called through the str type with o as its argument. extract_str has already turned away
  // anything but a str, so "O" passes one argument; a tuple would be unpacked into several.
  platform::python::Ref lowered = platform::python::Ref::steal(
      PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", o));
  if (!lowered) return std::nullopt;
  auto lowered_text = extract_str(lowered.get());
  if (!lowered_text) return std::nullopt;
  // The original text is kept for the error message and the lowered one serves the lookup: "Coin"
  // is stored as "Coin" with the Coin kind.
  return ObjectTypeWord{std::move(*text), object_type_of_word(*lowered_text)};
}

namespace {

Err status_error(const platform::grpc::Status& status) { return to_py_err(status); }

}  // namespace

Task<NamespaceList> ListOwnedObjects::body(sdk::MirnClient client, std::string owner,
                                           std::optional<ObjectTypeWord> object_type,
                                           std::optional<std::uint32_t> limit) {
  std::optional<types::ObjectType> kind;
  if (object_type) {
    // Checked before the limit, so an unknown word is refused even with a limit of 0.
    if (!object_type->kind) co_return platform::unexpected(unknown_object_type(object_type->text));
    kind = object_type->kind;
  }
  // Nothing to list: no stream is opened, so nothing waits for the full-node lock.
  if (limit && *limit == 0) co_return NamespaceList{};
  auto request = owned_objects_request(std::move(owner), kind, limit);
  auto stream = co_await client.list_owned_objects(std::move(request));
  // The limit acts twice: as the page size in the request and here as the cap on the total
  // collected.
  auto found = co_await collect_owned(std::move(stream), limit, &object_with_ref_value, &status_error);
  if (!found) co_return platform::unexpected(std::move(found.error()));
  co_return NamespaceList{std::move(*found)};
}

Task<Namespace> ListTargets::body(sdk::MirnClient client, std::optional<std::string> status, bool claimable,
                                  std::optional<std::uint64_t> epoch, std::optional<std::uint32_t> limit,
                                  std::optional<std::string> read_mask) {
  auto request = targets_request(std::move(status), claimable, epoch, limit,
                                 read_mask ? std::string_view(*read_mask) : kTargetListMask);
  auto page = co_await client.list_targets(std::move(request));
  if (!page) co_return platform::unexpected(status_error(page.error()));
  co_return Namespace{target_page_value(*page)};
}

Task<NamespaceList> GetTargets::body(sdk::MirnClient client, std::optional<std::string> status, bool claimable,
                                     std::optional<std::uint64_t> epoch, std::optional<std::uint32_t> limit) {
  // One page is requested, and its next_page_token is not passed on to the caller.
  auto request = targets_request(std::move(status), claimable, epoch, limit, kTargetMask);
  auto page = co_await client.list_targets(std::move(request));
  if (!page) co_return platform::unexpected(status_error(page.error()));
  NamespaceList targets;
  targets.items.reserve(page->targets.size());
  for (const auto& t : page->targets) targets.items.push_back(target_value(t));
  co_return targets;
}

}  // namespace pysdk
