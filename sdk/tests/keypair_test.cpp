/*
 * Checks key handling and transaction signing against golden vectors, and the exact error texts
 * callers see. Signing is exercised from raw BCS bytes and from the decoded transaction, and both
 * must give the same output. Keys are imported from secret bytes, encoded text and mnemonics, and
 * two keypairs count as the same when their addresses match. The last test covers the display text
 * of sdk::Error without any key.
 */
#include "sdk/keypair.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"

using sdk::keypair::Keypair;

namespace {
const nlohmann::json& signing() { return golden::file("signing.json"); }
// Dereferences the decode result unchecked, so it is meant only for the valid hex of the golden
// file.
std::vector<uint8_t> unhex(const std::string& s) { return *platform::hex::decode(s); }

// Eleven times "abandon" plus "about" is a valid BIP-39 phrase: the last word carries the
// checksum, which is why replacing it with "abandon" below fails.
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
}  // namespace

TEST(Keypair, SignsWholeTransactionsByteForByte) {
  const auto& v = signing().at("signed_transaction");
  auto kp = Keypair::from_secret_key(unhex(v["secret"]));
  ASSERT_TRUE(kp);
  auto data = types::TransactionData::from_bcs_bytes(unhex(v["tx_data"]));
  ASSERT_TRUE(data) << data.error().to_string();
  EXPECT_EQ(data->digest().to_string(), v["digest"].get<std::string>());
  auto signed_bytes = kp->sign_bcs(unhex(v["tx_data"]));
  ASSERT_TRUE(signed_bytes) << signed_bytes.error();
  EXPECT_EQ(platform::hex::encode(*signed_bytes), v["signed"].get<std::string>());
  // The result decodes back to the same transaction.
  auto tx = platform::bcs::from_bytes<types::Transaction>(*signed_bytes);
  ASSERT_TRUE(tx) << tx.error().to_string();
  // Encoding the decoded transaction again must give identical bytes, so decoding loses nothing.
  EXPECT_EQ(*platform::bcs::to_bytes(*tx), *signed_bytes);
  // Signing the typed value must match signing its bytes, which also requires the signature to be
  // deterministic.
  EXPECT_EQ(*platform::bcs::to_bytes(kp->sign_transaction(*data)), *signed_bytes);
}

TEST(Keypair, SignRefusesWhatIsNotOneTransactionData) {
  const auto& v = signing().at("signed_transaction");
  // Any key will do, because both errors come from the bytes and not from the signer.
  auto kp = Keypair::generate();
  auto bytes = unhex(v["tx_data"]);
  // One byte after a complete transaction is refused rather than ignored.
  bytes.push_back(0);
  EXPECT_EQ(kp.sign_bcs(bytes).error(), "remaining input");
  // Cuts back to the first 10 bytes, which also drops the byte added above, so this time the input
  // is too short.
  bytes.resize(10);
  EXPECT_EQ(kp.sign_bcs(bytes).error(), "unexpected end of input");
}

TEST(Keypair, MnemonicErrors) {
  struct Row {
    std::string phrase, error;
  };
  const std::string twelve_bad_checksum = "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                          "abandon abandon abandon";
  // The rows fix which error wins. Four words with an unknown third give InvalidWord(2), a
  // zero-based index, so words are looked up before the count is judged. Thirteen known words give
  // InvalidWordLength(13), and only a right count gets as far as the checksum. Lookup is
  // case-sensitive, and a blank phrase counts as a bad word 0.
  for (const auto& [phrase, error] : std::vector<Row>{
           {kAbandon + " abandon", "Key error: Invalid mnemonic: InvalidWordLength(13)"},
           {"abandon abandon zzzz abandon", "Key error: Invalid mnemonic: InvalidWord(2)"},
           {twelve_bad_checksum, "Key error: Invalid mnemonic: InvalidChecksum"},
           {"", "Key error: Invalid mnemonic: InvalidWord(0)"},
           {" \t\n ", "Key error: Invalid mnemonic: InvalidWord(0)"},
           {"ABANDON abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
            "Key error: Invalid mnemonic: InvalidWord(0)"},
       }) {
    auto r = Keypair::from_mnemonic(phrase);
    ASSERT_FALSE(r) << phrase;
    EXPECT_EQ(r.error().to_string(), error);
  }
  auto a = Keypair::from_mnemonic(kAbandon);
  // Whitespace around the phrase must not change the derived key.
  auto b = Keypair::from_mnemonic("  " + kAbandon + "\n");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->address(), b->address());
}

TEST(Keypair, ImportExportRoundTrips) {
  auto kp = Keypair::generate();
  auto secret = kp.to_secret_key();
  // The span refers to the secret's own storage, so the secret is kept in a named variable for the
  // duration of the call.
  auto back = Keypair::from_secret_key(secret.span());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->address(), kp.address());
  auto decoded = Keypair::from_encoded(kp.to_encoded());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->address(), kp.address());
  EXPECT_EQ(kp.copy().address(), kp.address());
  EXPECT_EQ(Keypair::from_secret_key(std::vector<uint8_t>(31)).error().to_string(),
            "Key error: Invalid secret key: Invalid value was given to the function");
  EXPECT_EQ(Keypair::from_encoded("mirnprivkey1xyz").error().to_string(),
            "Key error: Failed to decode key: Invalid value was given to the function");
  EXPECT_NE(Keypair::generate().address(), kp.address());
}

// Most factories put a fixed prefix before their text, while rpc and fetch show it unchanged
// because it is already a complete message. The version mismatch takes the client's version first
// and the server's second.
TEST(SdkError, DisplayTexts) {
  EXPECT_EQ(sdk::Error::service_not_configured("No scoring_url was provided when creating MirnClient").to_string(),
            "Service not configured: No scoring_url was provided when creating MirnClient");
  EXPECT_EQ(sdk::Error::api_version_mismatch("1", "2").to_string(),
            "Client/Server api version mismatch, client api version : 1, server api version : 2");
  EXPECT_EQ(sdk::Error::data("x").to_string(), "Data error: x");
  EXPECT_EQ(sdk::Error::client_init("x").to_string(), "Error initializing RPC client: x");
  EXPECT_EQ(sdk::Error::grpc("x").to_string(), "gRPC error: x");
  EXPECT_EQ(sdk::Error::transaction_failed("x").to_string(), "Transaction failed: x");
  EXPECT_EQ(sdk::Error::rpc("Not found: x").to_string(), "Not found: x");
  EXPECT_EQ(sdk::Error::fetch("status: NotFound, message: \"x\"").to_string(), "status: NotFound, message: \"x\"");
}
