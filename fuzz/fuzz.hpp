#pragma once
// The fuzz targets of every decoder that reads untrusted bytes or text, and of the Python
// layer's argument binder, in one libFuzzer binary (built with -DMIRN_FUZZ=ON; scripts/fuzz
// runs them all for a bounded time).
//
//   MIRN_FUZZ_TARGET=url build-fuzz/fuzz/mirn_fuzz fuzz/corpus/url      one target
//   MIRN_FUZZ_TARGET=list build-fuzz/fuzz/mirn_fuzz                      the names
//   MIRN_FUZZ_VERBOSE=1 (bcs): prints why each refused record was refused, to check seeds
//   MIRN_FUZZ_VERBOSE=1 (conversions): prints why each refused message was refused
//   MIRN_FUZZ_VERBOSE=1 (binder): prints each call and how it was bound or refused
//
// A target checks a property, not only that nothing crashed: a value a decoder accepts
// encodes to bytes that decode to the same value, and encoding is stable after one round. A
// broken property aborts through `expect`, which prints what broke; libFuzzer then saves the
// input like any crash.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

using Input = std::span<const std::uint8_t>;

// Aborts with "property failed: {what}" unless `ok`.
void expect(bool ok, std::string_view what);

inline std::string_view as_text(Input in) { return {reinterpret_cast<const char*>(in.data()), in.size()}; }
inline Input as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The targets, one function each; main.cpp holds the table of names.
void bcs_records(Input in);     // first byte: the record (see bcs_targets.cpp)
void grpc_messages(Input in);   // the length-prefixed message reader, zstd included
void h2_session(Input in);      // the HTTP/2 client session answering one call
void url(Input in);
void multiaddr(Input in);
void hex(Input in);
void base58(Input in);
void base64(Input in);
void bech32(Input in);
void mnemonic(Input in);
void proto_messages(Input in);  // first byte: the message type
void binder(Input in);          // first byte: the method row (binder_target.cpp)
void conversions(Input in);     // first byte: the conversion of a node's answer (conversions_target.cpp)
void http_body(Input in);       // the HTTP client's body decoder (http_targets.cpp)
void http_head(Input in);       // the HTTP client's reading of a response head

// Starts the interpreter the binder target runs in and turns off leak detection for it
// (appends a flag to libFuzzer's arguments).
void binder_init(int* argc, char*** argv);

// Writes the generated seeds of the protobuf target (one file per seed) into `dir`.
void write_proto_seeds(const std::string& dir);

}  // namespace fuzz
