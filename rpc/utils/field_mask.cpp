/*
 * Builds field masks from text or lists and answers whether a dotted path is selected by a mask
 * tree. Adding and looking up walk the tree with the same splitter, so they agree on what a
 * component is.
 */
#include "rpc/utils/field_mask.hpp"

namespace rpc::utils {

namespace {

// The components of a dotted path; "a..b" keeps its empty component.
template <class F>
void for_each_component(std::string_view path, F&& f) {
  for (;;) {
    const auto dot = path.find('.');
    // For the last component dot is npos, which substr takes as "to the end". A false result from
    // f stops the walk.
    if (!f(path.substr(0, dot))) return;
    if (dot == std::string_view::npos) return;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace

FieldMaskTree& FieldMaskTree::add_path(std::string_view path) {
  FieldMaskTree* node = this;
  for_each_component(path, [&](std::string_view c) {
    auto it = node->children.find(c);
    if (it == node->children.end()) it = node->children.emplace(std::string(c), FieldMaskTree{}).first;
    node = &it->second;
    return true;
  });
  return *this;
}

bool FieldMaskTree::contains(std::string_view path) const {
  if (path.empty()) return false;
  if (wildcard) return true;
  const FieldMaskTree* node = this;
  bool found = true;
  bool covered = false;
  for_each_component(path, [&](std::string_view c) {
    // With "effects" in the mask, "effects.status" is covered here. The root is excluded, so an
    // empty tree without the wildcard contains nothing.
    if (node != this && node->children.empty()) {
      covered = true;  // a leaf of the mask covers everything below it
      return false;
    }
    auto it = node->children.find(c);
    if (it == node->children.end()) {
      found = false;
      return false;
    }
    node = &it->second;
    return true;
  });
  // A path that ends at an inner node also counts: a mask of "a.b" contains "a".
  return covered || found;
}

rpc::proto::FieldMask field_mask_from_str(std::string_view text) {
  rpc::proto::FieldMask mask;
  for (;;) {
    const auto comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) mask.paths.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

rpc::proto::FieldMask field_mask(std::span<const std::string_view> paths) {
  rpc::proto::FieldMask mask;
  mask.paths.reserve(paths.size());
  for (auto p : paths) mask.paths.emplace_back(p);
  return mask;
}

}  // namespace rpc::utils
