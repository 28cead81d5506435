// Debug texts and dictionary forms of the execution failure and the domain error, one row per
// variant. Expected texts are written out by hand from the published variant tables; Base58 and
// Base64 texts of the fixed byte patterns come from the Python base58 and base64 modules.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "types/committee.hpp"
#include "types/error.hpp"
#include "types/tests/values.hpp"

namespace types_error_forms_test {

using namespace types;
using E = ExecutionFailureStatus;
using M = MirnError;
using protocol_config::MirnTensor;
using platform::value::repr;

namespace {

using types::test_values::rep;
using types::test_values::filled;

// base58.b58encode(bytes([n]) * 32)
const std::string kB58_01 = "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi";
const std::string kB58_02 = "8qbHbw2BbbTHBW1sbeqakYXVKRQM8Ne7pLK7m6CVfeR";
const std::string kB58_03 = "CktRuQ2mttgRGkXJtyksdKHjUdc2C4TgDzyB98oEzy8";

// Each ID exists as a value for building errors and as text for the expected strings. The two must
// be changed together.
const ObjectID kId11(filled(0x11));
const ObjectID kId33(filled(0x33));
const std::string kId11Text = "0x" + rep("11", 32);
const std::string kId33Text = "0x" + rep("33", 32);
// The address text is bare hex, unlike the ID texts above, which start with 0x.
const MirnAddress kAddr22(filled(0x22));
const std::string kAddr22Text = rep("22", 32);

// Used where an error merely carries a key and prints it. The repeated byte makes both of its text
// forms easy to write by hand.
AuthorityPublicKeyBytes key_ff() {
  std::array<uint8_t, 96> b;
  b.fill(0xff);
  return AuthorityPublicKeyBytes(b);
}
// Debug text shows a key as k# followed by hex, here 192 digits for 96 bytes, while the dictionary
// form uses Base64. The rows below need both.
const std::string kKeyFfDebug = "k#" + rep("ff", 96);
// 96 bytes are 768 one-bits, or 128 groups of six. Each group is 63, which Base64 writes as a
// slash, and since 96 is divisible by 3 there is no padding.
const std::string kKeyFfB64 = std::string(128, '/');  // base64.b64encode(b"\xff" * 96)

// The compressed point at infinity: a key every decoder accepts.
AuthorityPublicKeyBytes key_c0() {
  // The empty braces zero the array, which matters because only the first byte is set afterwards.
  std::array<uint8_t, 96> b{};
  b[0] = 0xc0;
  return AuthorityPublicKeyBytes(b);
}
// One byte c0 and 95 zero bytes make up the 96 bytes of the key.
const std::string kKeyC0Debug = "k#c0" + rep("00", 95);
// The first three bytes c0 00 00 split into the six-bit groups 48, 0, 0, 0, which are w, A, A, A.
// The other 93 zero bytes give 93 / 3 * 4 = 124 further A's, for 128 characters in all.
const std::string kKeyC0B64 = "wAAA" + std::string(124, 'A');  // base64.b64encode(b"\xc0" + bytes(95))

// The object reference shared by several rows: ID 0x11, version 2, digest 1.
ObjectRef ref11() { return ObjectRef{kId11, Version(2), ObjectDigest(filled(1))}; }
// The debug form wraps the version in its type name and marks the digest with o#. This string is
// built from kId11Text and kB58_01, which must stay above it, because globals in one source file
// are initialized in the order they are defined.
const std::string kRef11Debug = "(" + kId11Text + ", Version(2), o#" + kB58_01 + ")";
// The dictionary form of the same reference has a plain number and unmarked texts, and it is still
// a three-part tuple.
const std::string kRef11Dict = "(\"" + kId11Text + "\", 2, \"" + kB58_01 + "\")";

// One member of power 10000 and no authority records.
Committee committee() {
  // The arguments are the epoch, the members with their voting power and the authority records.
  // The expected texts below also list an expanded form of the member's key, which is why this
  // uses key_c0 and not the key_ff pattern.
  auto c = Committee::make(5, {{key_c0(), 10000}}, {});
  EXPECT_TRUE(c);
  return *c;
}
// In the debug text the same key shows up in two notations: k# hex where it is a name, as in
// voting_rights and both map keys, and Base64 where it is the value in expanded_keys. The member
// sits at position 0 in index_map.
const std::string kCommitteeDebug = "Committee { epoch: 5, voting_rights: [(" + kKeyC0Debug + ", 10000)], expanded_keys: {" +
                                    kKeyC0Debug + ": " + kKeyC0B64 + "}, index_map: {" + kKeyC0Debug +
                                    ": 0}, authorities: {} }";
// Here the key is Base64 in all places, so the entry in expanded_keys has the same text as key and
// as value. The empty authorities record stays in the form as {}.
const std::string kCommitteeDict = "{\"epoch\": 5, \"voting_rights\": [(\"" + kKeyC0B64 + "\", 10000)], \"expanded_keys\": {\"" +
                                   kKeyC0B64 + "\": \"" + kKeyC0B64 + "\"}, \"index_map\": {\"" + kKeyC0B64 +
                                   "\": 0}, \"authorities\": {}}";

// Variant names in declaration order, as the variant tables list them.
const std::vector<std::string> kFailureNames = {
    "InsufficientGas", "InvalidOwnership", "ObjectNotFound", "InvalidObjectType", "InvalidTransactionType",
    "InvalidArguments", "DuplicateValidator", "DuplicateValidatorMetadata", "MissingProofOfPossession",
    "InvalidProofOfPossession", "NotAValidator", "ValidatorAlreadyRemoved", "AdvancedToWrongEpoch", "ModelNotFound",
    "NotModelOwner", "ModelNotActive", "ModelNotPending", "ModelNotCreated", "ModelInvalidState",
    "ModelAlreadyInactive", "ModelRevealEpochMismatch", "ModelEmbeddingCommitmentMismatch",
    "ModelDecryptionKeyCommitmentMismatch", "ModelNoPendingUpdate", "ModelArchitectureVersionMismatch",
    "ModelCommissionRateTooHigh", "ModelMinStakeNotMet", "NoActiveModels", "TargetNotFound", "TargetNotOpen",
    "TargetExpired", "TargetNotFilled", "AuditWindowOpen", "TargetAlreadyClaimed", "ModelNotInTarget",
    "EmbeddingDimensionMismatch", "DistanceExceedsThreshold", "InsufficientBond", "DataExceedsMaxSize",
    "InsufficientEmissionBalance", "AuditWindowClosed", "InsufficientCoinBalance", "CoinBalanceOverflow",
    "ArithmeticOverflow", "ValidatorNotFound", "StakingPoolNotFound", "CannotReportOneself", "ReportRecordNotFound",
    "InputObjectDeleted", "CertificateDenied", "ExecutionCancelledDueToSharedObjectCongestion", "MirnError",
};
// The position in this list is the variant's expected index: InvalidCommittee is 0 and
// VdfComputationFailed is 90. Inserting or moving a name shifts all that follow, and the index in
// each affected row of error_rows() has to move with it.
const std::vector<std::string> kErrorNames = {
    "InvalidCommittee", "SignatureKeyGenError", "InvalidPrivateKey", "KeyConversionError", "InvalidSignature",
    "InvalidAddress", "IncorrectSigner", "RpcError", "ValidatorHaltedAtEpochEnd", "EpochEnded", "AdvanceEpochError",
    "TimeoutError", "TransactionOrchestratorLocalExecutionError", "FailedToSubmitToConsensus",
    "GenericAuthorityError", "MissingCommitteeAtEpoch", "QuorumDriverCommunicationError",
    "FailedToVerifyTxCertWithExecutedEffects", "TooManyIncorrectAuthorities", "WrongEpoch",
    "SignerSignatureNumberMismatch", "SignerSignatureAbsent", "UnknownSigner", "InvalidAuthenticator",
    "CertificateRequiresQuorum", "StakeAggregatorRepeatedSigner", "ByzantineAuthoritySuspicion",
    "InvalidDigestLength", "QuorumFailedToGetEffectsQuorumWhenProcessingTransaction",
    "ErrorWhileProcessingCertificate", "FullNodeCantHandleCertificate", "InvalidTransactionDigest", "ObjectNotFound",
    "ObjectLockConflict", "ObjectVersionUnavailableForConsumption", "InvalidObjectDigest", "Storage",
    "ObjectLockAlreadyInitialized", "SystemStateReadError", "NetworkConfig", "NetworkClientConnection",
    "NetworkServerConnection", "PeerNotFound", "Consensus", "NoCommitteeForEpoch", "UnexpectedOwnerType",
    "DuplicateObjectRefInput", "SerializationFailure", "FailedVDF", "ShardSamplingError", "InvalidFinalityProof",
    "VerifiedCheckpointNotFound", "VerifiedCheckpointDigestNotFound", "LatestCheckpointSequenceNumberNotFound",
    "CheckpointContentsNotFound", "TransactionSerializationError", "TransactionDeserializationError",
    "TransactionEffectsSerializationError", "TransactionEffectsDeserializationError", "ObjectSerializationError",
    "ObjectDeserializationError", "FileIOError", "GrpcMessageSerializeError", "GrpcMessageDeserializeError",
    "InvalidRequest", "TotalTransactionSizeTooLargeInBatch", "UnsupportedFeatureError", "TooManyRequests",
    "IncorrectUserSignature", "GenesisTransactionNotFound", "Unknown", "TransactionNotFound", "TransactionsNotFound",
    "TooManyTransactionsPendingConsensus", "ValidatorConsensusLagging", "ExecutionError",
    "TxAlreadyFinalizedWithDifferentUserSigs", "TransactionDenied", "SharedObjectStartingVersionMismatch",
    "NotSharedObjectError", "InvalidSequenceNumber", "NotOwnedObjectError", "MutableObjectUsedMoreThanOnce",
    "ObjectInputArityViolation", "MutableParameterExpected", "GasPaymentError", "EncoderServiceUnavailable",
    "TransactionNotFinalized", "NotEmbedDataTransaction", "TransactionFailed", "VdfComputationFailed",
};

// One variant with what it should produce. The index is written out by hand and not taken from the
// value, so that a variant moved within the union shows up as a mismatch in check_row().
template <class U>
struct Row {
  std::size_t index;
  U value;
  std::string debug;
  std::string dict;
};
// GoogleTest finds this function through the argument's namespace and uses it to describe a
// parameter. Without it the row would be shown as raw bytes.
template <class U>
void PrintTo(const Row<U>& r, std::ostream* os) {
  *os << r.index << " " << r.debug.substr(0, 80);
}
// Gives names such as 36_DistanceExceedsThreshold. The leading index keeps them unique and lets a
// failing test be traced straight to its row.
template <class U>
std::string row_name(const testing::TestParamInfo<Row<U>>& info) {
  return std::to_string(info.param.index) + "_" + std::string(info.param.value.variant_name());
}

// A unit variant: its name, and the name as a string.
#define UNIT(U, i, Name) \
  Row<U> { i, U{U::Name{}}, #Name, "\"" #Name "\"" }
// A record with the single text field `error`.
#define ERROR_FIELD(i, Name, text) \
  Row<M> { i, M{M::Name{text}}, #Name " { error: \"" text "\" }", "{\"" #Name "\": {\"error\": \"" text "\"}}" }
// One text value.
#define TEXT_VALUE(i, Name, text) \
  Row<M> { i, M{M::Name{text}}, #Name "(\"" text "\")", "{\"" #Name "\": \"" text "\"}" }

// Rows must stand in index order without gaps, which the EveryVariantHasARow test checks. Variants
// without fields go through UNIT, and the rest spell out both texts so that field names and their
// order are fixed independently of the code under test.
std::vector<Row<E>> failure_rows() {
  MirnTensor one = MirnTensor::scalar(1.0f), half = MirnTensor::scalar(0.5f);
  // The bytes are the little-endian encoding of a 32-bit float: 1.0 is 0x3f800000, giving 0, 0,
  // 128, 63, and 0.5 is 0x3f000000, giving 0, 0, 0, 63. A scalar is expected with shape [1] and
  // not with an empty shape.
  const std::string one_debug = "MirnTensor(TensorData { bytes: [0, 0, 128, 63], shape: [1], dtype: F32 })";
  const std::string half_debug = "MirnTensor(TensorData { bytes: [0, 0, 0, 63], shape: [1], dtype: F32 })";
  // The dictionary form differs from the debug text in more than notation: dtype comes first and
  // is the number 0 where the debug text has F32.
  const std::string one_dict = R"({"dtype": 0, "bytes": [0, 0, 128, 63], "shape": [1]})";
  const std::string half_dict = R"({"dtype": 0, "bytes": [0, 0, 0, 63], "shape": [1]})";
  // Several rows use two different numbers, such as 3 and 9 for TargetExpired or 100 and 99 for
  // InsufficientBond, so that swapped fields cannot pass. InvalidOwnership is given here without
  // an actual owner; the case with one is in OptionalFieldsPresentAndAbsent. The last row shows
  // that a wrapped domain error follows its tag directly, with no field name.
  return {
      UNIT(E, 0, InsufficientGas),
      {1, E{E::InvalidOwnership{kId11, kAddr22, std::nullopt}},
       "InvalidOwnership { object_id: " + kId11Text + ", expected_owner: " + kAddr22Text + ", actual_owner: None }",
       R"({"InvalidOwnership": {"object_id": ")" + kId11Text + R"(", "expected_owner": ")" + kAddr22Text +
           R"(", "actual_owner": None}})"},
      {2, E{E::ObjectNotFound{kId11}}, "ObjectNotFound { object_id: " + kId11Text + " }",
       R"({"ObjectNotFound": {"object_id": ")" + kId11Text + R"("}})"},
      {3, E{E::InvalidObjectType{kId11, ObjectType::Coin, ObjectType::StakedMirn}},
       "InvalidObjectType { object_id: " + kId11Text + ", expected_type: Coin, actual_type: StakedMirn }",
       R"({"InvalidObjectType": {"object_id": ")" + kId11Text +
           R"(", "expected_type": "Coin", "actual_type": "StakedMirn"}})"},
      UNIT(E, 4, InvalidTransactionType),
      {5, E{E::InvalidArguments{"bad"}}, R"(InvalidArguments { reason: "bad" })",
       R"({"InvalidArguments": {"reason": "bad"}})"},
      UNIT(E, 6, DuplicateValidator),
      {7, E{E::DuplicateValidatorMetadata{"p2p_address"}}, R"(DuplicateValidatorMetadata { field: "p2p_address" })",
       R"({"DuplicateValidatorMetadata": {"field": "p2p_address"}})"},
      UNIT(E, 8, MissingProofOfPossession),
      {9, E{E::InvalidProofOfPossession{"no pop"}}, R"(InvalidProofOfPossession { reason: "no pop" })",
       R"({"InvalidProofOfPossession": {"reason": "no pop"}})"},
      UNIT(E, 10, NotAValidator),
      UNIT(E, 11, ValidatorAlreadyRemoved),
      UNIT(E, 12, AdvancedToWrongEpoch),
      UNIT(E, 13, ModelNotFound),
      UNIT(E, 14, NotModelOwner),
      UNIT(E, 15, ModelNotActive),
      UNIT(E, 16, ModelNotPending),
      UNIT(E, 17, ModelNotCreated),
      UNIT(E, 18, ModelInvalidState),
      UNIT(E, 19, ModelAlreadyInactive),
      UNIT(E, 20, ModelRevealEpochMismatch),
      UNIT(E, 21, ModelEmbeddingCommitmentMismatch),
      UNIT(E, 22, ModelDecryptionKeyCommitmentMismatch),
      UNIT(E, 23, ModelNoPendingUpdate),
      UNIT(E, 24, ModelArchitectureVersionMismatch),
      UNIT(E, 25, ModelCommissionRateTooHigh),
      UNIT(E, 26, ModelMinStakeNotMet),
      UNIT(E, 27, NoActiveModels),
      UNIT(E, 28, TargetNotFound),
      UNIT(E, 29, TargetNotOpen),
      {30, E{E::TargetExpired{3, 9}}, "TargetExpired { generation_epoch: 3, current_epoch: 9 }",
       R"({"TargetExpired": {"generation_epoch": 3, "current_epoch": 9}})"},
      UNIT(E, 31, TargetNotFilled),
      {32, E{E::AuditWindowOpen{4, 5}}, "AuditWindowOpen { fill_epoch: 4, current_epoch: 5 }",
       R"({"AuditWindowOpen": {"fill_epoch": 4, "current_epoch": 5}})"},
      UNIT(E, 33, TargetAlreadyClaimed),
      {34, E{E::ModelNotInTarget{kId11, kId33}},
       "ModelNotInTarget { model_id: " + kId11Text + ", target_id: " + kId33Text + " }",
       R"({"ModelNotInTarget": {"model_id": ")" + kId11Text + R"(", "target_id": ")" + kId33Text + R"("}})"},
      {35, E{E::EmbeddingDimensionMismatch{768, 512}}, "EmbeddingDimensionMismatch { expected: 768, actual: 512 }",
       R"({"EmbeddingDimensionMismatch": {"expected": 768, "actual": 512}})"},
      {36, E{E::DistanceExceedsThreshold{one, half}},
       "DistanceExceedsThreshold { score: " + one_debug + ", threshold: " + half_debug + " }",
       R"({"DistanceExceedsThreshold": {"score": )" + one_dict + R"(, "threshold": )" + half_dict + "}}"},
      {37, E{E::InsufficientBond{100, 99}}, "InsufficientBond { required: 100, provided: 99 }",
       R"({"InsufficientBond": {"required": 100, "provided": 99}})"},
      {38, E{E::DataExceedsMaxSize{5000, 4096}}, "DataExceedsMaxSize { size: 5000, max_size: 4096 }",
       R"({"DataExceedsMaxSize": {"size": 5000, "max_size": 4096}})"},
      UNIT(E, 39, InsufficientEmissionBalance),
      {40, E{E::AuditWindowClosed{4, 6}}, "AuditWindowClosed { fill_epoch: 4, current_epoch: 6 }",
       R"({"AuditWindowClosed": {"fill_epoch": 4, "current_epoch": 6}})"},
      UNIT(E, 41, InsufficientCoinBalance),
      UNIT(E, 42, CoinBalanceOverflow),
      UNIT(E, 43, ArithmeticOverflow),
      UNIT(E, 44, ValidatorNotFound),
      UNIT(E, 45, StakingPoolNotFound),
      UNIT(E, 46, CannotReportOneself),
      UNIT(E, 47, ReportRecordNotFound),
      UNIT(E, 48, InputObjectDeleted),
      UNIT(E, 49, CertificateDenied),
      UNIT(E, 50, ExecutionCancelledDueToSharedObjectCongestion),
      {51, E{E::MirnError{M{M::InvalidSignature{"sig"}}}}, R"(MirnError(InvalidSignature { error: "sig" }))",
       R"({"MirnError": {"InvalidSignature": {"error": "sig"}}})"},
  };
}

// Same rules as failure_rows(): index order, no gaps. TEXT_VALUE and ERROR_FIELD paste their text
// between quotes by joining adjacent string literals, so the text must be a literal and must not
// contain characters that the debug form escapes. For example, TEXT_VALUE(36, Storage, "disk
// full") expects Storage("disk full") and {"Storage": "disk full"}.
std::vector<Row<M>> error_rows() {
  const AuthorityPublicKeyBytes k = key_ff();
  // kb already includes its quotes because the dictionary form shows the key as text, whereas the
  // debug form in kd is unquoted.
  const std::string kd = kKeyFfDebug, kb = "\"" + kKeyFfB64 + "\"";
  // Some rows test more than their names suggest. TooManyIncorrectAuthorities lists the same key
  // twice, and both entries must survive. The effects_map row is filled with digest 2 before
  // digest 1 but is expected in byte order, 1 first. UnknownSigner shows optional values as
  // Some("s") in the debug text and as plain "s" in the dictionary. RpcError, with two unnamed
  // values, becomes a tuple under its tag.
  return {
      TEXT_VALUE(0, InvalidCommittee, "no quorum"),
      TEXT_VALUE(1, SignatureKeyGenError, "Invalid path"),
      UNIT(M, 2, InvalidPrivateKey),
      TEXT_VALUE(3, KeyConversionError, "bad key"),
      ERROR_FIELD(4, InvalidSignature, "sig"),
      UNIT(M, 5, InvalidAddress),
      ERROR_FIELD(6, IncorrectSigner, "signer"),
      {7, M{M::RpcError{"unavailable", "connection refused"}}, R"(RpcError("unavailable", "connection refused"))",
       R"({"RpcError": ("unavailable", "connection refused")})"},
      UNIT(M, 8, ValidatorHaltedAtEpochEnd),
      {9, M{M::EpochEnded{7}}, "EpochEnded(7)", R"({"EpochEnded": 7})"},
      ERROR_FIELD(10, AdvanceEpochError, "advance"),
      UNIT(M, 11, TimeoutError),
      ERROR_FIELD(12, TransactionOrchestratorLocalExecutionError, "local"),
      TEXT_VALUE(13, FailedToSubmitToConsensus, "submit"),
      ERROR_FIELD(14, GenericAuthorityError, "Legacy challenge error"),
      {15, M{M::MissingCommitteeAtEpoch{3}}, "MissingCommitteeAtEpoch(3)", R"({"MissingCommitteeAtEpoch": 3})"},
      ERROR_FIELD(16, QuorumDriverCommunicationError, "quorum"),
      {17, M{M::FailedToVerifyTxCertWithExecutedEffects{k, "mismatch"}},
       "FailedToVerifyTxCertWithExecutedEffects { validator_name: " + kd + R"(, error: "mismatch" })",
       R"({"FailedToVerifyTxCertWithExecutedEffects": {"validator_name": )" + kb + R"(, "error": "mismatch"}})"},
      {18, M{M::TooManyIncorrectAuthorities{{{k, M{M::InvalidAddress{}}}, {k, M{M::EpochEnded{2}}}}, "retry"}},
       "TooManyIncorrectAuthorities { errors: [(" + kd + ", InvalidAddress), (" + kd + R"(, EpochEnded(2))], action: "retry" })",
       R"({"TooManyIncorrectAuthorities": {"errors": [()" + kb + R"(, "InvalidAddress"), ()" + kb +
           R"(, {"EpochEnded": 2})], "action": "retry"}})"},
      {19, M{M::WrongEpoch{1, 2}}, "WrongEpoch { expected_epoch: 1, actual_epoch: 2 }",
       R"({"WrongEpoch": {"expected_epoch": 1, "actual_epoch": 2}})"},
      {20, M{M::SignerSignatureNumberMismatch{3, 4}}, "SignerSignatureNumberMismatch { expected: 3, actual: 4 }",
       R"({"SignerSignatureNumberMismatch": {"expected": 3, "actual": 4}})"},
      {21, M{M::SignerSignatureAbsent{"a", {"b", "c"}}}, R"(SignerSignatureAbsent { expected: "a", actual: ["b", "c"] })",
       R"({"SignerSignatureAbsent": {"expected": "a", "actual": ["b", "c"]}})"},
      {22, M{M::UnknownSigner{"s", 1, CommitteeRef(committee())}},
       R"(UnknownSigner { signer: Some("s"), index: Some(1), committee: )" + kCommitteeDebug + " }",
       R"({"UnknownSigner": {"signer": "s", "index": 1, "committee": )" + kCommitteeDict + "}}"},
      UNIT(M, 23, InvalidAuthenticator),
      UNIT(M, 24, CertificateRequiresQuorum),
      {25, M{M::StakeAggregatorRepeatedSigner{k, true}},
       "StakeAggregatorRepeatedSigner { signer: " + kd + ", conflicting_sig: true }",
       R"({"StakeAggregatorRepeatedSigner": {"signer": )" + kb + R"(, "conflicting_sig": True}})"},
      {26, M{M::ByzantineAuthoritySuspicion{k, "equivocation"}},
       "ByzantineAuthoritySuspicion { authority: " + kd + R"(, reason: "equivocation" })",
       R"({"ByzantineAuthoritySuspicion": {"authority": )" + kb + R"(, "reason": "equivocation"}})"},
      {27, M{M::InvalidDigestLength{32, 31}}, "InvalidDigestLength { expected: 32, actual: 31 }",
       R"({"InvalidDigestLength": {"expected": 32, "actual": 31}})"},
      {28,
       M{M::QuorumFailedToGetEffectsQuorumWhenProcessingTransaction{
           {{TransactionEffectsDigest(filled(2)), {{k}, 7}}, {TransactionEffectsDigest(filled(1)), {{}, 0}}}}},
       "QuorumFailedToGetEffectsQuorumWhenProcessingTransaction { effects_map: {TransactionEffectsDigest(" + kB58_01 +
           "): ([], 0), TransactionEffectsDigest(" + kB58_02 + "): ([" + kd + "], 7)} }",
       R"({"QuorumFailedToGetEffectsQuorumWhenProcessingTransaction": {"effects_map": {")" + kB58_01 +
           R"(": ([], 0), ")" + kB58_02 + R"(": ([)" + kb + "], 7)}}}"},
      {29, M{M::ErrorWhileProcessingCertificate{"cert"}}, R"(ErrorWhileProcessingCertificate { err: "cert" })",
       R"({"ErrorWhileProcessingCertificate": {"err": "cert"}})"},
      UNIT(M, 30, FullNodeCantHandleCertificate),
      UNIT(M, 31, InvalidTransactionDigest),
      {32, M{M::ObjectNotFound{kId11, Version(4)}}, "ObjectNotFound { object_id: " + kId11Text + ", version: Some(Version(4)) }",
       R"({"ObjectNotFound": {"object_id": ")" + kId11Text + R"(", "version": 4}})"},
      {33, M{M::ObjectLockConflict{ref11(), TransactionDigest(filled(2))}},
       "ObjectLockConflict { obj_ref: " + kRef11Debug + ", pending_transaction: TransactionDigest(" + kB58_02 + ") }",
       R"({"ObjectLockConflict": {"obj_ref": )" + kRef11Dict + R"(, "pending_transaction": ")" + kB58_02 + R"("}})"},
      {34, M{M::ObjectVersionUnavailableForConsumption{ref11(), Version(9)}},
       "ObjectVersionUnavailableForConsumption { provided_obj_ref: " + kRef11Debug + ", current_version: Version(9) }",
       R"({"ObjectVersionUnavailableForConsumption": {"provided_obj_ref": )" + kRef11Dict + R"(, "current_version": 9}})"},
      {35, M{M::InvalidObjectDigest{kId11, ObjectDigest(filled(3))}},
       "InvalidObjectDigest { object_id: " + kId11Text + ", expected_digest: o#" + kB58_03 + " }",
       R"({"InvalidObjectDigest": {"object_id": ")" + kId11Text + R"(", "expected_digest": ")" + kB58_03 + R"("}})"},
      TEXT_VALUE(36, Storage, "disk full"),
      {37, M{M::ObjectLockAlreadyInitialized{{ref11(), ref11()}}},
       "ObjectLockAlreadyInitialized { refs: [" + kRef11Debug + ", " + kRef11Debug + "] }",
       R"({"ObjectLockAlreadyInitialized": {"refs": [)" + kRef11Dict + ", " + kRef11Dict + "]}}"},
      TEXT_VALUE(38, SystemStateReadError, "state"),
      TEXT_VALUE(39, NetworkConfig, "config"),
      TEXT_VALUE(40, NetworkClientConnection, "client"),
      TEXT_VALUE(41, NetworkServerConnection, "server"),
      {42, M{M::PeerNotFound{PeerId(filled(0xab))}}, "PeerNotFound(PeerId(" + rep("ab", 32) + "))",
       R"({"PeerNotFound": ")" + rep("ab", 32) + R"("})"},
      TEXT_VALUE(43, Consensus, "consensus"),
      {44, M{M::NoCommitteeForEpoch{8}}, "NoCommitteeForEpoch(8)", R"({"NoCommitteeForEpoch": 8})"},
      UNIT(M, 45, UnexpectedOwnerType),
      UNIT(M, 46, DuplicateObjectRefInput),
      TEXT_VALUE(47, SerializationFailure, "ser"),
      TEXT_VALUE(48, FailedVDF, "vdf"),
      TEXT_VALUE(49, ShardSamplingError, "shard"),
      TEXT_VALUE(50, InvalidFinalityProof, "proof"),
      {51, M{M::VerifiedCheckpointNotFound{100}}, "VerifiedCheckpointNotFound(100)",
       R"({"VerifiedCheckpointNotFound": 100})"},
      TEXT_VALUE(52, VerifiedCheckpointDigestNotFound, "digest"),
      UNIT(M, 53, LatestCheckpointSequenceNumberNotFound),
      {54, M{M::CheckpointContentsNotFound{CheckpointContentsDigest(filled(3))}},
       "CheckpointContentsNotFound(CheckpointContentsDigest(" + kB58_03 + "))",
       R"({"CheckpointContentsNotFound": ")" + kB58_03 + R"("})"},
      ERROR_FIELD(55, TransactionSerializationError, "t-ser"),
      ERROR_FIELD(56, TransactionDeserializationError, "t-de"),
      ERROR_FIELD(57, TransactionEffectsSerializationError, "e-ser"),
      ERROR_FIELD(58, TransactionEffectsDeserializationError, "e-de"),
      ERROR_FIELD(59, ObjectSerializationError, "o-ser"),
      ERROR_FIELD(60, ObjectDeserializationError, "o-de"),
      TEXT_VALUE(61, FileIOError, "io"),
      {62, M{M::GrpcMessageSerializeError{"Req", "too big"}},
       R"(GrpcMessageSerializeError { type_info: "Req", error: "too big" })",
       R"({"GrpcMessageSerializeError": {"type_info": "Req", "error": "too big"}})"},
      {63, M{M::GrpcMessageDeserializeError{"Resp", "eof"}},
       R"(GrpcMessageDeserializeError { type_info: "Resp", error: "eof" })",
       R"({"GrpcMessageDeserializeError": {"type_info": "Resp", "error": "eof"}})"},
      TEXT_VALUE(64, InvalidRequest, "request"),
      {65, M{M::TotalTransactionSizeTooLargeInBatch{5000, 4096}},
       "TotalTransactionSizeTooLargeInBatch { size: 5000, limit: 4096 }",
       R"({"TotalTransactionSizeTooLargeInBatch": {"size": 5000, "limit": 4096}})"},
      ERROR_FIELD(66, UnsupportedFeatureError, "key derivation not supported BLS12381"),
      UNIT(M, 67, TooManyRequests),
      ERROR_FIELD(68, IncorrectUserSignature, "user sig"),
      UNIT(M, 69, GenesisTransactionNotFound),
      TEXT_VALUE(70, Unknown, "unknown"),
      {71, M{M::TransactionNotFound{TransactionDigest(filled(1))}},
       "TransactionNotFound { digest: TransactionDigest(" + kB58_01 + ") }",
       R"({"TransactionNotFound": {"digest": ")" + kB58_01 + R"("}})"},
      {72, M{M::TransactionsNotFound{{TransactionDigest(filled(2)), TransactionDigest(filled(1))}}},
       "TransactionsNotFound { digests: [TransactionDigest(" + kB58_02 + "), TransactionDigest(" + kB58_01 + ")] }",
       R"({"TransactionsNotFound": {"digests": [")" + kB58_02 + R"(", ")" + kB58_01 + R"("]}})"},
      UNIT(M, 73, TooManyTransactionsPendingConsensus),
      {74, M{M::ValidatorConsensusLagging{10, 4}}, "ValidatorConsensusLagging { round: 10, last_committed_round: 4 }",
       R"({"ValidatorConsensusLagging": {"round": 10, "last_committed_round": 4}})"},
      TEXT_VALUE(75, ExecutionError, "exec"),
      UNIT(M, 76, TxAlreadyFinalizedWithDifferentUserSigs),
      ERROR_FIELD(77, TransactionDenied, "denied"),
      UNIT(M, 78, SharedObjectStartingVersionMismatch),
      UNIT(M, 79, NotSharedObjectError),
      UNIT(M, 80, InvalidSequenceNumber),
      UNIT(M, 81, NotOwnedObjectError),
      {82, M{M::MutableObjectUsedMoreThanOnce{kId11}}, "MutableObjectUsedMoreThanOnce { object_id: " + kId11Text + " }",
       R"({"MutableObjectUsedMoreThanOnce": {"object_id": ")" + kId11Text + R"("}})"},
      UNIT(M, 83, ObjectInputArityViolation),
      {84, M{M::MutableParameterExpected{kId33}}, "MutableParameterExpected { object_id: " + kId33Text + " }",
       R"({"MutableParameterExpected": {"object_id": ")" + kId33Text + R"("}})"},
      TEXT_VALUE(85, GasPaymentError, "gas"),
      UNIT(M, 86, EncoderServiceUnavailable),
      UNIT(M, 87, TransactionNotFinalized),
      UNIT(M, 88, NotEmbedDataTransaction),
      TEXT_VALUE(89, TransactionFailed, "failed"),
      TEXT_VALUE(90, VdfComputationFailed, "vdf compute"),
  };
}

#undef UNIT
#undef ERROR_FIELD
#undef TEXT_VALUE

// Checks one row through the interface that both unions share: index, name, debug text, dictionary
// form and copying. The names table has to belong to the same union as the row, which the two
// tests below ensure by their choice of argument.
template <class U>
void check_row(const Row<U>& row, const std::vector<std::string>& names) {
  // Compares the variant's real position in the union with the one written in the row.
  EXPECT_EQ(row.value.index(), row.index);
  // Stops this row before names is read out of range in the next line. The other checks use
  // EXPECT, so one run reports all differences of a row.
  ASSERT_LT(row.index, names.size());
  // The name is compared with the table and not with the row's texts, so a name misspelled in just
  // one of the two places is caught.
  EXPECT_EQ(row.value.variant_name(), names[row.index]);
  EXPECT_EQ(row.value.debug_string(), row.debug);
  // The generic writers give the same text as the union's own entry points.
  EXPECT_EQ(platform::debug::to_string(row.value), row.debug);
  // The dictionary is compared as printed text, which also fixes the order of its keys and the
  // difference between tuples and lists.
  EXPECT_EQ(repr(platform::dict::to_value(row.value)), row.dict);
  // Copies are equal and print the same.
  U copy = row.value;
  EXPECT_EQ(copy, row.value);
  // Printing the copy reads through its nested values as well, so an incomplete copy would show up
  // here even if the comparison above overlooked it.
  EXPECT_EQ(copy.debug_string(), row.debug);
}

}  // namespace

// Each row becomes a test of its own, so a wrong text in one variant leaves the results of the
// others visible.
class FailureForms : public testing::TestWithParam<Row<E>> {};
TEST_P(FailureForms, DebugTextAndDictionaryForm) { check_row(GetParam(), kFailureNames); }
// row_name is a template and cannot be deduced in this position, so the union type is named
// explicitly.
INSTANTIATE_TEST_SUITE_P(EveryVariant, FailureForms, testing::ValuesIn(failure_rows()), row_name<E>);

// A separate suite is needed because Row<M> and Row<E> are different types, and a parameterized
// test takes a single parameter type.
class MirnErrorForms : public testing::TestWithParam<Row<M>> {};
TEST_P(MirnErrorForms, DebugTextAndDictionaryForm) { check_row(GetParam(), kErrorNames); }
INSTANTIATE_TEST_SUITE_P(EveryVariant, MirnErrorForms, testing::ValuesIn(error_rows()), row_name<M>);

// Ties four counts together for each union: the names, the alternatives of the variant, the
// kVariants constant and the rows. A variant added in the union alone makes this test fail until
// its name and its row are added too.
TEST(ErrorTables, EveryVariantHasARow) {
  // These are ASSERTs, so the first count that disagrees ends the test and the index loops below
  // run only on tables of the right length.
  ASSERT_EQ(kFailureNames.size(), E::kVariants);
  ASSERT_EQ(std::variant_size_v<E::Variant>, E::kVariants);
  ASSERT_EQ(kErrorNames.size(), M::kVariants);
  ASSERT_EQ(std::variant_size_v<M::Variant>, M::kVariants);
  auto f = failure_rows();
  auto m = error_rows();
  ASSERT_EQ(f.size(), E::kVariants);
  ASSERT_EQ(m.size(), M::kVariants);
  // With the count already right, an index equal to its position rules out both gaps and
  // duplicates. Two rows numbered 36 and none numbered 37 would have the correct size but fail
  // here at position 37.
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].index, i);
  for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].index, i);
}

TEST(ErrorForms, TextsAreQuotedAndEscapedInDebugButRawInTheDictionary) {
  // The zero byte is added as a single char because a string literal would be cut off at it when
  // turned into a std::string. The last two bytes are one non-ASCII letter in UTF-8. The pieces
  // are joined at run time, which keeps the hex escape \x01 from absorbing characters that follow
  // it.
  const std::string raw = std::string("a\"b\\c\td\re\nf") + '\0' + "\x01" + "\xc3\xa9";
  M err{M::Unknown{raw}};
  EXPECT_EQ(err.debug_string(), "Unknown(\"a\\\"b\\\\c\\td\\re\\nf\\0\\u{1}\xc3\xa9\")");
  // Compares values and not repr() texts, because repr() does its own quoting and would hide
  // whether the stored text is still the raw one.
  EXPECT_EQ(platform::dict::to_value(err), platform::value::tagged("Unknown", raw));
  E failure{E::InvalidArguments{raw}};
  // The same escaping has to apply to a text in a named field as to the bare text value above.
  EXPECT_EQ(failure.debug_string(), "InvalidArguments { reason: \"a\\\"b\\\\c\\td\\re\\nf\\0\\u{1}\xc3\xa9\" }");
}

// Complements the row tables, which show each optional field in just one state: InvalidOwnership
// without an owner, and UnknownSigner and ObjectNotFound with their values set.
TEST(ErrorForms, OptionalFieldsPresentAndAbsent) {
  // With an owner present, the debug text wraps it as Some(...), while the dictionary form shows
  // the bare address with no sign that the field is optional.
  E owned{E::InvalidOwnership{kId11, kAddr22, kAddr22}};
  EXPECT_EQ(owned.debug_string(), "InvalidOwnership { object_id: " + kId11Text + ", expected_owner: " + kAddr22Text +
                                      ", actual_owner: Some(" + kAddr22Text + ") }");
  EXPECT_EQ(repr(owned.to_value()), R"({"InvalidOwnership": {"object_id": ")" + kId11Text + R"(", "expected_owner": ")" +
                                        kAddr22Text + R"(", "actual_owner": ")" + kAddr22Text + R"("}})");

  // Both optional fields are absent at once, yet their keys remain in the dictionary with the
  // value None.
  M unknown{M::UnknownSigner{std::nullopt, std::nullopt, CommitteeRef(committee())}};
  EXPECT_EQ(unknown.debug_string(), "UnknownSigner { signer: None, index: None, committee: " + kCommitteeDebug + " }");
  EXPECT_EQ(repr(unknown.to_value()),
            R"({"UnknownSigner": {"signer": None, "index": None, "committee": )" + kCommitteeDict + "}}");

  // Version is absent here, where row 32 of error_rows() has Some(Version(4)) for the same
  // variant.
  M missing{M::ObjectNotFound{kId11, std::nullopt}};
  EXPECT_EQ(missing.debug_string(), "ObjectNotFound { object_id: " + kId11Text + ", version: None }");
  EXPECT_EQ(repr(missing.to_value()), R"({"ObjectNotFound": {"object_id": ")" + kId11Text + R"(", "version": None}})");
}

// Both unions have a variant called ObjectNotFound, but with different fields: the failure holds
// just the ID, the domain error also an optional version. The name alone therefore does not
// identify an error.
TEST(ErrorForms, SameVariantNameInBothUnionsStaysApart) {
  E failure{E::ObjectNotFound{kId11}};
  M error{M::ObjectNotFound{kId11, Version(1)}};
  EXPECT_EQ(failure.variant_name(), error.variant_name());
  // The same name stands at position 2 in one union and 32 in the other, so an index has meaning
  // only together with its union.
  EXPECT_EQ(failure.index(), 2u);
  EXPECT_EQ(error.index(), 32u);
  // Once the domain error is wrapped in a failure, its MirnError(...) prefix sets it apart from
  // the failure of the same name.
  EXPECT_NE(failure.debug_string(), E{E::MirnError{error}}.debug_string());
  EXPECT_EQ(E{E::MirnError{error}}.debug_string(),
            "MirnError(ObjectNotFound { object_id: " + kId11Text + ", version: Some(Version(1)) })");
}

// TooManyIncorrectAuthorities holds a list of errors of its own type, so writing and copying it
// are recursive. Three levels are nested here, with TimeoutError at the bottom.
TEST(ErrorForms, NestedAuthorityErrorsToAnyDepth) {
  const AuthorityPublicKeyBytes k = key_ff();
  // Built from the inside out, since each level is placed by value into the list of the next. The
  // differing action texts show which level a piece of output belongs to.
  M inner{M::TooManyIncorrectAuthorities{{{k, M{M::TimeoutError{}}}}, "inner"}};
  M middle{M::TooManyIncorrectAuthorities{{{k, inner}}, "middle"}};
  // The second entry comes after the nested one, which checks that the writer returns to the outer
  // list properly once the inner levels are closed.
  M outer{M::TooManyIncorrectAuthorities{{{k, middle}, {k, M{M::RpcError{"a", "b"}}}}, "outer"}};
  const std::string kd = kKeyFfDebug, kb = "\"" + kKeyFfB64 + "\"";
  // The closing parts run in the reverse order of the opening ones: inner, then middle, then the
  // second outer entry, and finally the outer action.
  EXPECT_EQ(outer.debug_string(), "TooManyIncorrectAuthorities { errors: [(" + kd +
                                      ", TooManyIncorrectAuthorities { errors: [(" + kd +
                                      ", TooManyIncorrectAuthorities { errors: [(" + kd +
                                      R"(, TimeoutError)], action: "inner" })], action: "middle" }), ()" + kd +
                                      R"(, RpcError("a", "b"))], action: "outer" })");
  // Wrapping the whole tree in a failure adds one more level and leaves everything below the
  // MirnError tag as it was.
  EXPECT_EQ(repr(E{E::MirnError{outer}}.to_value()),
            R"({"MirnError": {"TooManyIncorrectAuthorities": {"errors": [()" + kb +
                R"(, {"TooManyIncorrectAuthorities": {"errors": [()" + kb +
                R"(, {"TooManyIncorrectAuthorities": {"errors": [()" + kb +
                R"(, "TimeoutError")], "action": "inner"}})], "action": "middle"}}), ()" + kb +
                R"(, {"RpcError": ("a", "b")})], "action": "outer"}}})");
  // A copy is independent of the original.
  M copy = outer;
  // std::get throws if the copy holds another variant, so reaching the assignment already proves
  // that copying kept the alternative.
  std::get<M::TooManyIncorrectAuthorities>(copy.value).action = "changed";
  EXPECT_NE(copy, outer);
  // The inequality above would hold for any difference between the two, so the original's text is
  // read back to show that the change landed in the copy alone.
  EXPECT_EQ(std::get<M::TooManyIncorrectAuthorities>(outer.value).action, "outer");
}

}  // namespace types_error_forms_test
