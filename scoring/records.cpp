// The decoders of the scoring records, apart from the client so that the fuzz build links them
// without the channel.
#include "scoring/scoring.hpp"

namespace scoring {

// The reads follow the order in which bcs_encode writes, because BCS puts neither field names nor
// tags on the wire: swapping the two strings would decode without an error and give a wrong
// record. The first failure returns at once, before leave(), and the partly filled record is
// dropped.
bcs::Res<ManifestInput> ManifestInput::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("ManifestInput"); !r) return platform::unexpected(r.error());
  ManifestInput out;
  auto url = d.str();
  if (!url) return platform::unexpected(url.error());
  out.url = std::move(*url);
  auto checksum = d.str();
  if (!checksum) return platform::unexpected(checksum.error());
  out.checksum = std::move(*checksum);
  auto size = codec::decode_size(d);
  if (!size) return platform::unexpected(size.error());
  out.size = *size;
  // One tag byte comes first: 00 gives nullopt, while 01 00 gives a present but empty string, so
  // the two stay distinct.
  auto key = bcs::decode<std::optional<std::string>>(d);
  if (!key) return platform::unexpected(key.error());
  out.decryption_key = std::move(*key);
  d.leave();
  return out;
}

bcs::Res<ScoreRequest> ScoreRequest::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("ScoreRequest"); !r) return platform::unexpected(r.error());
  ScoreRequest out;
  auto data_url = d.str();
  if (!data_url) return platform::unexpected(data_url.error());
  out.data_url = std::move(*data_url);
  auto data_checksum = d.str();
  if (!data_checksum) return platform::unexpected(data_checksum.error());
  out.data_checksum = std::move(*data_checksum);
  auto data_size = codec::decode_size(d);
  if (!data_size) return platform::unexpected(data_size.error());
  out.data_size = *data_size;
  // A count, then that many manifests, each through ManifestInput::bcs_decode; one bad manifest
  // fails the whole request.
  auto models = bcs::decode<std::vector<ManifestInput>>(d);
  if (!models) return platform::unexpected(models.error());
  out.models = std::move(*models);
  auto embedding = codec::decode_f32_seq(d);
  if (!embedding) return platform::unexpected(embedding.error());
  out.target_embedding = std::move(*embedding);
  auto seed = d.u64();
  if (!seed) return platform::unexpected(seed.error());
  out.seed = *seed;
  d.leave();
  return out;
}

bcs::Res<ScoreResponse> ScoreResponse::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("ScoreResponse"); !r) return platform::unexpected(r.error());
  ScoreResponse out;
  auto winner = codec::decode_size(d);
  if (!winner) return platform::unexpected(winner.error());
  out.winner = *winner;
  // The order of this list is the wire order. If the body ends after two sequences, the third read
  // fails and the whole response is lost.
  for (auto* seq : {&out.loss_score, &out.embedding, &out.distance}) {
    auto v = codec::decode_f32_seq(d);
    if (!v) return platform::unexpected(v.error());
    *seq = std::move(*v);
  }
  // Bytes after the record are left for the caller to judge.
  d.leave();
  return out;
}

}  // namespace scoring
