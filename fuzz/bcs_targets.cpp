// BCS of every record that arrives as bytes from the network or the caller. The first byte
// picks the record (its index in kRecords, modulo their number); the rest is the record.
//
// Property: a record that decodes encodes, and its bytes decode to the same record with the
// same bytes. Records marked canonical must also encode to exactly the input: only those
// holding a URL may differ, since a URL is written back in normal form (types/manifest.hpp).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/admin.hpp"
#include "fuzz/fuzz.hpp"
#include "platform/core/bcs.hpp"
#include "scoring/scoring.hpp"
#include "sdk/faucet_client.hpp"
#include "types/envelope.hpp"
#include "types/manifest.hpp"
#include "types/object.hpp"
#include "types/system_state.hpp"
#include "types/transaction.hpp"

namespace fuzz {
namespace {

namespace bcs = platform::bcs;

enum class Form { Canonical, Normalised };
// Records with floats compare by their bytes only: a NaN is not equal to itself.
enum class Compare { Values, BytesOnly };

template <class T, Form form, Compare compare = Compare::Values>
void round_trip(Input in) {
  auto value = bcs::from_bytes<T>(in);
  if (!value) {
    expect(!value.error().to_string().empty(), "a refusal has a text");
    if (std::getenv("MIRN_FUZZ_VERBOSE")) std::fprintf(stderr, "refused: %s\n", value.error().to_string().c_str());
    return;
  }
  auto bytes = bcs::to_bytes(*value);
  expect(bytes.has_value(), "an accepted record encodes");
  if constexpr (form == Form::Canonical) {
    expect(std::equal(bytes->begin(), bytes->end(), in.begin(), in.end()), "an accepted record encodes to its input");
  }
  auto again = bcs::from_bytes<T>(*bytes);
  expect(again.has_value(), "the encoding of an accepted record decodes");
  if constexpr (compare == Compare::Values) expect(*again == *value, "the encoding decodes to the same record");
  auto twice = bcs::to_bytes(*again);
  expect(twice.has_value() && *twice == *bytes, "encoding is stable after one round");
}

struct Record {
  std::string_view name;
  void (*run)(Input);
};

// fuzz/make_corpus.py writes the seeds with these indices: append, never reorder.
constexpr Record kRecords[] = {
    {"TransactionData", round_trip<types::TransactionData, Form::Normalised>},
    {"Transaction", round_trip<types::Transaction, Form::Normalised>},
    {"Object", round_trip<types::Object, Form::Canonical>},
    {"GenericSignature", round_trip<types::GenericSignature, Form::Canonical>},
    {"TargetV1", round_trip<types::TargetV1, Form::Normalised>},
    {"Manifest", round_trip<types::Manifest, Form::Normalised>},
    {"ManifestInput", round_trip<scoring::ManifestInput, Form::Canonical>},
    {"ScoreRequest", round_trip<scoring::ScoreRequest, Form::Canonical, Compare::BytesOnly>},
    {"ScoreResponse", round_trip<scoring::ScoreResponse, Form::Canonical, Compare::BytesOnly>},
    {"HealthResponse", round_trip<scoring::HealthResponse, Form::Canonical>},
    {"AdvanceEpochResponse", round_trip<admin::AdvanceEpochResponse, Form::Canonical>},
    {"GasRequest", round_trip<sdk::faucet_client::GasRequest, Form::Canonical>},
    {"GasResponse", round_trip<sdk::faucet_client::GasResponse, Form::Canonical>},
};

}  // namespace

void bcs_records(Input in) {
  if (in.empty()) return;
  kRecords[in[0] % std::size(kRecords)].run(in.subspan(1));
}

}  // namespace fuzz
