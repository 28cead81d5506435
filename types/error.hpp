/*
 * Defines two closed sets of errors as std::variant wrappers whose alternatives are small structs,
 * each carrying its own name, shape and field list. Generic code reads those to print or convert
 * an alternative, so no switch over the index is needed. An ExecutionFailureStatus can hold a
 * whole MirnError, and a MirnError can hold a list of further MirnErrors, so equality and the
 * printed forms recurse. A struct, its place in the Variant list and the hand-written count have
 * to change together.
 */
#pragma once
// Why a transaction failed (ExecutionFailureStatus) and the domain layer's own error (MirnError).
//
// Both are tagged unions whose variant index is the position in the declaration. They have no
// display text: users see them through the dictionary form inside the effects and through the
// debug text, which the client library puts into the message of a failed transaction.
//
//   unit variant          Name                      "Name"
//   one or two values     Name(a, b)                {"Name": a} / {"Name": (a, b)}
//   record                Name { f: a, g: b }       {"Name": {"f": a, "g": b}}
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/record.hpp"
#include "platform/core/value.hpp"
#include "protocol-config/tensor.hpp"
#include "types/base.hpp"
#include "types/crypto.hpp"
#include "types/digests.hpp"
#include "types/manifest.hpp"
#include "types/object.hpp"

namespace types {

// The forward declaration is enough because CommitteeRef stores only a shared_ptr. An alternative
// holding a Committee by value would need the full type here, since std::variant must know the
// size of what it holds.
class Committee;  // types/committee.hpp

// The committee an UnknownSigner error was checked against. Errors are read, never changed,
// so copies share one committee; it prints and converts as the committee itself.
class CommitteeRef {
 public:
  // Both constructors are explicit and there is no default one, so a CommitteeRef has to be
  // written out where an error is built and cannot be left empty by omission.
  explicit CommitteeRef(Committee committee);
  explicit CommitteeRef(std::shared_ptr<const Committee> committee);
  // Dereferences without a null check, so a committee must be present. Moving from a CommitteeRef
  // leaves its pointer null, after which get() must not be called on it.
  const Committee& get() const { return *committee_; }
  void debug_fmt(std::string& out) const;
  platform::value::Value to_value() const;
  // Not defaulted: a default would compare the stored pointers, so two equal committees held
  // separately would count as different.
  bool operator==(const CommitteeRef& other) const;

 private:
  // Pointing to const keeps one error from altering the committee that its copies also see.
  std::shared_ptr<const Committee> committee_;
};

// Declares the alternatives of the two unions: a unit variant, a variant of one value, and a
// record with the single field `error`.
#define MIRN_UNIT_VARIANT(Name)                                        \
  struct Name {                                                        \
    static constexpr std::string_view kName = #Name;                   \
    static constexpr auto kShape = platform::Shape::Unit;              \
    static constexpr auto fields() { return std::tuple{}; }            \
    bool operator==(const Name&) const = default;                      \
  };
// Type must not contain a comma outside parentheses, as in a pair or map, because the preprocessor
// would split it into two arguments; give such a type an alias first. The payload is registered as
// field "0", its position, so the member name value stays out of the field list.
#define MIRN_VALUE_VARIANT(Name, Type)                                               \
  struct Name {                                                                      \
    Type value;                                                                      \
    static constexpr std::string_view kName = #Name;                                 \
    static constexpr auto kShape = platform::Shape::TupleStruct;                     \
    static constexpr auto fields() { return std::tuple{platform::field("0", &Name::value)}; } \
    bool operator==(const Name&) const = default;                                    \
  };
// Gives a record, not a one-value variant: the text has braces and the key error, where
// MIRN_VALUE_VARIANT would give parentheses and no key. Switching a variant between the two
// changes what users see.
#define MIRN_ERROR_FIELD_VARIANT(Name)                                               \
  struct Name {                                                                      \
    std::string error;                                                               \
    static constexpr std::string_view kName = #Name;                                 \
    static constexpr auto kShape = platform::Shape::Struct;                          \
    static constexpr auto fields() { return std::tuple{platform::field("error", &Name::error)}; } \
    bool operator==(const Name&) const = default;                                    \
  };
// Unlike the macros above, this one goes inside a struct whose members are already written out,
// and takes one MIRN_F per member. A member left out of the list still counts in operator==, but
// fields() does not report it. The order of the list is the order of the fields.
#define MIRN_RECORD_VARIANT(Name, ...)                          \
  static constexpr std::string_view kName = #Name;              \
  static constexpr auto kShape = platform::Shape::Struct;       \
  static constexpr auto fields() { return std::tuple{__VA_ARGS__}; } \
  bool operator==(const Name&) const = default;
// The member's spelling becomes the key, so renaming a member also renames it in the field list.
// For example, MIRN_F(WrongEpoch, actual_epoch) pairs "actual_epoch" with the pointer to that
// member.
#define MIRN_F(Name, member) platform::field(#member, &Name::member)

// The domain error: 91 variants, indices 0 to 90. Recursive through TooManyIncorrectAuthorities.
struct MirnError {
  // The macros end with their own closing brace and semicolon, so the uses take none. The numbers
  // in the trailing comments are for the reader; the real index comes from the Variant list
  // further down, and the two have to be kept in step.
  MIRN_VALUE_VARIANT(InvalidCommittee, std::string)      // 0
  MIRN_VALUE_VARIANT(SignatureKeyGenError, std::string)  // 1
  MIRN_UNIT_VARIANT(InvalidPrivateKey)                   // 2
  MIRN_VALUE_VARIANT(KeyConversionError, std::string)    // 3
  MIRN_ERROR_FIELD_VARIANT(InvalidSignature)             // 4
  MIRN_UNIT_VARIANT(InvalidAddress)                      // 5
  MIRN_ERROR_FIELD_VARIANT(IncorrectSigner)              // 6
  struct RpcError {                                      // 7
    // Written by hand because MIRN_VALUE_VARIANT takes a single payload. The fields are registered
    // as "0" and "1", so the value converts to {"RpcError": (first, second)} and the member names
    // do not appear.
    std::string first;
    std::string second;
    static constexpr std::string_view kName = "RpcError";
    static constexpr auto kShape = platform::Shape::TupleStruct;
    static constexpr auto fields() {
      return std::tuple{platform::field("0", &RpcError::first), platform::field("1", &RpcError::second)};
    }
    bool operator==(const RpcError&) const = default;
  };
  // EpochEnded holding 7 prints as EpochEnded(7), while a unit variant such as TimeoutError prints
  // as its bare name. The error-field variants in this run print as records.
  MIRN_UNIT_VARIANT(ValidatorHaltedAtEpochEnd)                    // 8
  MIRN_VALUE_VARIANT(EpochEnded, uint64_t)                        // 9
  MIRN_ERROR_FIELD_VARIANT(AdvanceEpochError)                     // 10
  MIRN_UNIT_VARIANT(TimeoutError)                                 // 11
  MIRN_ERROR_FIELD_VARIANT(TransactionOrchestratorLocalExecutionError)  // 12
  MIRN_VALUE_VARIANT(FailedToSubmitToConsensus, std::string)      // 13
  MIRN_ERROR_FIELD_VARIANT(GenericAuthorityError)                 // 14
  MIRN_VALUE_VARIANT(MissingCommitteeAtEpoch, uint64_t)           // 15
  MIRN_ERROR_FIELD_VARIANT(QuorumDriverCommunicationError)        // 16
  struct FailedToVerifyTxCertWithExecutedEffects {                // 17
    // Despite its name this is the validator's public key bytes, not readable text.
    AuthorityPublicKeyBytes validator_name;
    std::string error;
    MIRN_RECORD_VARIANT(FailedToVerifyTxCertWithExecutedEffects,
                        MIRN_F(FailedToVerifyTxCertWithExecutedEffects, validator_name),
                        MIRN_F(FailedToVerifyTxCertWithExecutedEffects, error))
  };
  // The one alternative through which MirnError contains itself. It works because the vector keeps
  // its elements on the heap; a MirnError stored directly here would make the type infinitely
  // large.
  struct TooManyIncorrectAuthorities {  // 18
    // One authority's key with the error attributed to it. A nested error may again be a
    // TooManyIncorrectAuthorities, and the type sets no limit on the depth. The vector keeps order
    // and does not reject a repeated authority.
    std::vector<std::pair<AuthorityPublicKeyBytes, MirnError>> errors;
    std::string action;
    static constexpr std::string_view kName = "TooManyIncorrectAuthorities";
    static constexpr auto kShape = platform::Shape::Struct;
    static constexpr auto fields() {
      // Taking pointers to members does not need MirnError to be complete, so this can stay in the
      // header while the members that touch the elements cannot.
      return std::tuple{MIRN_F(TooManyIncorrectAuthorities, errors), MIRN_F(TooManyIncorrectAuthorities, action)};
    }
    // The members that destroy, copy or compare the pairs are defined in error.cpp, where
    // MirnError is complete (clang instantiates them where they are declared), and so are
    // compiled once rather than in every file that includes this one.
    TooManyIncorrectAuthorities();
    // With constructors declared, this struct is no aggregate, so designated initialisers do not
    // work here as they do for the plain records. Both arguments are taken by value; pass them
    // with std::move to avoid copying the whole list.
    TooManyIncorrectAuthorities(std::vector<std::pair<AuthorityPublicKeyBytes, MirnError>> errors, std::string action);
    TooManyIncorrectAuthorities(const TooManyIncorrectAuthorities&);
    // The noexcept matters: std::variant is nothrow movable only if all its alternatives are, and
    // a growing std::vector copies copyable elements whose move may throw.
    TooManyIncorrectAuthorities(TooManyIncorrectAuthorities&&) noexcept;
    TooManyIncorrectAuthorities& operator=(const TooManyIncorrectAuthorities&);
    TooManyIncorrectAuthorities& operator=(TooManyIncorrectAuthorities&&) noexcept;
    ~TooManyIncorrectAuthorities();
    bool operator==(const TooManyIncorrectAuthorities& o) const;
  };
  struct WrongEpoch {  // 19
    // Both members share a type, so swapped arguments still compile; expected comes first.
    // WrongEpoch{5, 6} prints as WrongEpoch { expected_epoch: 5, actual_epoch: 6 }. The zero
    // defaults keep a default-built record from holding indeterminate integers.
    uint64_t expected_epoch = 0;
    uint64_t actual_epoch = 0;
    MIRN_RECORD_VARIANT(WrongEpoch, MIRN_F(WrongEpoch, expected_epoch), MIRN_F(WrongEpoch, actual_epoch))
  };
  struct SignerSignatureNumberMismatch {  // 20
    // Expected comes before actual here too, and both have the same type, so the compiler will not
    // catch a swap.
    Usize expected;
    Usize actual;
    MIRN_RECORD_VARIANT(SignerSignatureNumberMismatch, MIRN_F(SignerSignatureNumberMismatch, expected),
                        MIRN_F(SignerSignatureNumberMismatch, actual))
  };
  struct SignerSignatureAbsent {  // 21
    // One missing signer against the list of those present. The list may be empty, and its order
    // counts in comparisons.
    std::string expected;
    std::vector<std::string> actual;
    MIRN_RECORD_VARIANT(SignerSignatureAbsent, MIRN_F(SignerSignatureAbsent, expected),
                        MIRN_F(SignerSignatureAbsent, actual))
  };
  struct UnknownSigner {  // 22
    // The signer and the index are independent optionals, so an error may carry one, both or
    // neither.
    std::optional<std::string> signer;
    std::optional<uint32_t> index;
    // Has no default constructor, so neither has UnknownSigner: whoever builds the error must
    // supply the committee. Copying the error copies a pointer, not the committee.
    CommitteeRef committee;
    MIRN_RECORD_VARIANT(UnknownSigner, MIRN_F(UnknownSigner, signer), MIRN_F(UnknownSigner, index),
                        MIRN_F(UnknownSigner, committee))
  };
  MIRN_UNIT_VARIANT(InvalidAuthenticator)       // 23
  MIRN_UNIT_VARIANT(CertificateRequiresQuorum)  // 24
  struct StakeAggregatorRepeatedSigner {        // 25
    AuthorityPublicKeyBytes signer;
    // Starts as false, so a caller that leaves it out reports a repeat without a conflict.
    bool conflicting_sig = false;
    MIRN_RECORD_VARIANT(StakeAggregatorRepeatedSigner, MIRN_F(StakeAggregatorRepeatedSigner, signer),
                        MIRN_F(StakeAggregatorRepeatedSigner, conflicting_sig))
  };
  struct ByzantineAuthoritySuspicion {  // 26
    // The key identifies the suspected authority; the reason is free text and takes part in
    // equality, so two reports about one authority with different wording are unequal.
    AuthorityPublicKeyBytes authority;
    std::string reason;
    MIRN_RECORD_VARIANT(ByzantineAuthoritySuspicion, MIRN_F(ByzantineAuthoritySuspicion, authority),
                        MIRN_F(ByzantineAuthoritySuspicion, reason))
  };
  struct InvalidDigestLength {  // 27
    Usize expected;
    Usize actual;
    MIRN_RECORD_VARIANT(InvalidDigestLength, MIRN_F(InvalidDigestLength, expected),
                        MIRN_F(InvalidDigestLength, actual))
  };
  struct QuorumFailedToGetEffectsQuorumWhenProcessingTransaction {  // 28
    using EffectsMap =
        std::map<TransactionEffectsDigest, std::pair<std::vector<AuthorityPublicKeyBytes>, uint64_t>>;
    // A std::map holds each digest once and iterates in key order, so two maps filled in different
    // orders still compare equal and list their entries alike. The authorities inside an entry
    // keep their insertion order, and there the order does count.
    EffectsMap effects_map;
    MIRN_RECORD_VARIANT(QuorumFailedToGetEffectsQuorumWhenProcessingTransaction,
                        MIRN_F(QuorumFailedToGetEffectsQuorumWhenProcessingTransaction, effects_map))
  };
  struct ErrorWhileProcessingCertificate {  // 29
    // The member is err, not error, so MIRN_ERROR_FIELD_VARIANT does not fit: it would change the
    // key in the dictionary form.
    std::string err;
    MIRN_RECORD_VARIANT(ErrorWhileProcessingCertificate, MIRN_F(ErrorWhileProcessingCertificate, err))
  };
  MIRN_UNIT_VARIANT(FullNodeCantHandleCertificate)  // 30
  MIRN_UNIT_VARIANT(InvalidTransactionDigest)       // 31
  struct ObjectNotFound {                           // 32
    // A different type from ExecutionFailureStatus::ObjectNotFound, which has no version. Qualify
    // the name when building one, since the two are not interchangeable.
    ObjectID object_id;
    // Empty when the error names no particular version. An empty version and a version of zero
    // compare as different.
    std::optional<Version> version;
    MIRN_RECORD_VARIANT(ObjectNotFound, MIRN_F(ObjectNotFound, object_id), MIRN_F(ObjectNotFound, version))
  };
  struct ObjectLockConflict {  // 33
    ObjectRef obj_ref;
    // The transaction named in the conflict over obj_ref, so a reader of the error can tell which
    // one to look up.
    TransactionDigest pending_transaction;
    MIRN_RECORD_VARIANT(ObjectLockConflict, MIRN_F(ObjectLockConflict, obj_ref),
                        MIRN_F(ObjectLockConflict, pending_transaction))
  };
  struct ObjectVersionUnavailableForConsumption {  // 34
    ObjectRef provided_obj_ref;
    // Set beside the reference the caller provided, this lets a client see how far its own copy of
    // the object differs.
    Version current_version;
    MIRN_RECORD_VARIANT(ObjectVersionUnavailableForConsumption,
                        MIRN_F(ObjectVersionUnavailableForConsumption, provided_obj_ref),
                        MIRN_F(ObjectVersionUnavailableForConsumption, current_version))
  };
  struct InvalidObjectDigest {  // 35
    ObjectID object_id;
    // Only the expected digest is carried; the digest that failed to match is not part of the
    // error, so neither the text nor the dictionary can show it.
    ObjectDigest expected_digest;
    MIRN_RECORD_VARIANT(InvalidObjectDigest, MIRN_F(InvalidObjectDigest, object_id),
                        MIRN_F(InvalidObjectDigest, expected_digest))
  };
  MIRN_VALUE_VARIANT(Storage, std::string)  // 36
  struct ObjectLockAlreadyInitialized {     // 37
    // One error covers several objects, and the vector allows an empty list.
    std::vector<ObjectRef> refs;
    MIRN_RECORD_VARIANT(ObjectLockAlreadyInitialized, MIRN_F(ObjectLockAlreadyInitialized, refs))
  };
  // Payload types in this run differ by variant, so match them closely: VerifiedCheckpointNotFound
  // holds an integer, VerifiedCheckpointDigestNotFound holds text, and CheckpointContentsNotFound
  // holds a typed digest. NoCommitteeForEpoch has the same payload type as
  // MissingCommitteeAtEpoch, yet the two sit at indices 44 and 15 and so never compare equal.
  MIRN_VALUE_VARIANT(SystemStateReadError, std::string)                 // 38
  MIRN_VALUE_VARIANT(NetworkConfig, std::string)                        // 39
  MIRN_VALUE_VARIANT(NetworkClientConnection, std::string)              // 40
  MIRN_VALUE_VARIANT(NetworkServerConnection, std::string)              // 41
  MIRN_VALUE_VARIANT(PeerNotFound, PeerId)                              // 42
  MIRN_VALUE_VARIANT(Consensus, std::string)                            // 43
  MIRN_VALUE_VARIANT(NoCommitteeForEpoch, uint64_t)                     // 44
  MIRN_UNIT_VARIANT(UnexpectedOwnerType)                                // 45
  MIRN_UNIT_VARIANT(DuplicateObjectRefInput)                            // 46
  MIRN_VALUE_VARIANT(SerializationFailure, std::string)                 // 47
  MIRN_VALUE_VARIANT(FailedVDF, std::string)                            // 48
  MIRN_VALUE_VARIANT(ShardSamplingError, std::string)                   // 49
  MIRN_VALUE_VARIANT(InvalidFinalityProof, std::string)                 // 50
  MIRN_VALUE_VARIANT(VerifiedCheckpointNotFound, uint64_t)              // 51
  MIRN_VALUE_VARIANT(VerifiedCheckpointDigestNotFound, std::string)     // 52
  MIRN_UNIT_VARIANT(LatestCheckpointSequenceNumberNotFound)             // 53
  MIRN_VALUE_VARIANT(CheckpointContentsNotFound, CheckpointContentsDigest)  // 54
  MIRN_ERROR_FIELD_VARIANT(TransactionSerializationError)               // 55
  MIRN_ERROR_FIELD_VARIANT(TransactionDeserializationError)             // 56
  MIRN_ERROR_FIELD_VARIANT(TransactionEffectsSerializationError)        // 57
  MIRN_ERROR_FIELD_VARIANT(TransactionEffectsDeserializationError)      // 58
  MIRN_ERROR_FIELD_VARIANT(ObjectSerializationError)                    // 59
  MIRN_ERROR_FIELD_VARIANT(ObjectDeserializationError)                  // 60
  MIRN_VALUE_VARIANT(FileIOError, std::string)                          // 61
  struct GrpcMessageSerializeError {                                    // 62
    // Plain text, as is error below, so swapping the two arguments compiles and gives a misleading
    // message.
    std::string type_info;
    std::string error;
    MIRN_RECORD_VARIANT(GrpcMessageSerializeError, MIRN_F(GrpcMessageSerializeError, type_info),
                        MIRN_F(GrpcMessageSerializeError, error))
  };
  struct GrpcMessageDeserializeError {  // 63
    std::string type_info;
    std::string error;
    MIRN_RECORD_VARIANT(GrpcMessageDeserializeError, MIRN_F(GrpcMessageDeserializeError, type_info),
                        MIRN_F(GrpcMessageDeserializeError, error))
  };
  MIRN_VALUE_VARIANT(InvalidRequest, std::string)  // 64
  struct TotalTransactionSizeTooLargeInBatch {     // 65
    // The offending size comes first and the limit second, the reverse of the records that put the
    // expected value first.
    Usize size;
    uint64_t limit = 0;
    MIRN_RECORD_VARIANT(TotalTransactionSizeTooLargeInBatch, MIRN_F(TotalTransactionSizeTooLargeInBatch, size),
                        MIRN_F(TotalTransactionSizeTooLargeInBatch, limit))
  };
  // Not all of these text-carrying variants share a shape: UnsupportedFeatureError and
  // IncorrectUserSignature are records with an error key, while Unknown holds its text as a bare
  // value.
  MIRN_ERROR_FIELD_VARIANT(UnsupportedFeatureError)  // 66
  MIRN_UNIT_VARIANT(TooManyRequests)                 // 67
  MIRN_ERROR_FIELD_VARIANT(IncorrectUserSignature)   // 68
  MIRN_UNIT_VARIANT(GenesisTransactionNotFound)      // 69
  MIRN_VALUE_VARIANT(Unknown, std::string)           // 70
  struct TransactionNotFound {                       // 71
    // One digest here and a list in the next variant. A single missing transaction can be
    // expressed either way, but the two results have different indices and do not compare equal.
    TransactionDigest digest;
    MIRN_RECORD_VARIANT(TransactionNotFound, MIRN_F(TransactionNotFound, digest))
  };
  struct TransactionsNotFound {  // 72
    std::vector<TransactionDigest> digests;
    MIRN_RECORD_VARIANT(TransactionsNotFound, MIRN_F(TransactionsNotFound, digests))
  };
  MIRN_UNIT_VARIANT(TooManyTransactionsPendingConsensus)  // 73
  struct ValidatorConsensusLagging {                      // 74
    // These are 32-bit, unlike the 64-bit epochs elsewhere in this union, so a wider value would
    // be narrowed.
    uint32_t round = 0;
    uint32_t last_committed_round = 0;
    MIRN_RECORD_VARIANT(ValidatorConsensusLagging, MIRN_F(ValidatorConsensusLagging, round),
                        MIRN_F(ValidatorConsensusLagging, last_committed_round))
  };
  // ExecutionError and TransactionFailed carry text only. The typed reasons live in
  // ExecutionFailureStatus, which can contain a MirnError but cannot itself be contained in one,
  // so a status has to be turned into text to travel here.
  MIRN_VALUE_VARIANT(ExecutionError, std::string)        // 75
  MIRN_UNIT_VARIANT(TxAlreadyFinalizedWithDifferentUserSigs)  // 76
  MIRN_ERROR_FIELD_VARIANT(TransactionDenied)            // 77
  MIRN_UNIT_VARIANT(SharedObjectStartingVersionMismatch)  // 78
  MIRN_UNIT_VARIANT(NotSharedObjectError)                 // 79
  MIRN_UNIT_VARIANT(InvalidSequenceNumber)                // 80
  MIRN_UNIT_VARIANT(NotOwnedObjectError)                  // 81
  struct MutableObjectUsedMoreThanOnce {                  // 82
    // MutableParameterExpected further down has the same single member. Only the alternative's
    // type tells the two apart, so check the variant before reading the id.
    ObjectID object_id;
    MIRN_RECORD_VARIANT(MutableObjectUsedMoreThanOnce, MIRN_F(MutableObjectUsedMoreThanOnce, object_id))
  };
  MIRN_UNIT_VARIANT(ObjectInputArityViolation)  // 83
  struct MutableParameterExpected {             // 84
    ObjectID object_id;
    MIRN_RECORD_VARIANT(MutableParameterExpected, MIRN_F(MutableParameterExpected, object_id))
  };
  // A new variant at the end of the list leaves indices 0 to 90 as they are. One inserted before
  // GasPaymentError would move it from 85 to 86 and shift all that follow.
  MIRN_VALUE_VARIANT(GasPaymentError, std::string)       // 85
  MIRN_UNIT_VARIANT(EncoderServiceUnavailable)           // 86
  MIRN_UNIT_VARIANT(TransactionNotFinalized)             // 87
  MIRN_UNIT_VARIANT(NotEmbedDataTransaction)             // 88
  MIRN_VALUE_VARIANT(TransactionFailed, std::string)     // 89
  MIRN_VALUE_VARIANT(VdfComputationFailed, std::string)  // 90

  using Variant = std::variant<
      InvalidCommittee, SignatureKeyGenError, InvalidPrivateKey, KeyConversionError, InvalidSignature,
      InvalidAddress, IncorrectSigner, RpcError, ValidatorHaltedAtEpochEnd, EpochEnded,  // 0-9
      AdvanceEpochError, TimeoutError, TransactionOrchestratorLocalExecutionError, FailedToSubmitToConsensus,
      GenericAuthorityError, MissingCommitteeAtEpoch, QuorumDriverCommunicationError,
      FailedToVerifyTxCertWithExecutedEffects, TooManyIncorrectAuthorities, WrongEpoch,  // 10-19
      SignerSignatureNumberMismatch, SignerSignatureAbsent, UnknownSigner, InvalidAuthenticator,
      CertificateRequiresQuorum, StakeAggregatorRepeatedSigner, ByzantineAuthoritySuspicion, InvalidDigestLength,
      QuorumFailedToGetEffectsQuorumWhenProcessingTransaction, ErrorWhileProcessingCertificate,  // 20-29
      FullNodeCantHandleCertificate, InvalidTransactionDigest, ObjectNotFound, ObjectLockConflict,
      ObjectVersionUnavailableForConsumption, InvalidObjectDigest, Storage, ObjectLockAlreadyInitialized,
      SystemStateReadError, NetworkConfig,  // 30-39
      NetworkClientConnection, NetworkServerConnection, PeerNotFound, Consensus, NoCommitteeForEpoch,
      UnexpectedOwnerType, DuplicateObjectRefInput, SerializationFailure, FailedVDF, ShardSamplingError,  // 40-49
      InvalidFinalityProof, VerifiedCheckpointNotFound, VerifiedCheckpointDigestNotFound,
      LatestCheckpointSequenceNumberNotFound, CheckpointContentsNotFound, TransactionSerializationError,
      TransactionDeserializationError, TransactionEffectsSerializationError,
      TransactionEffectsDeserializationError, ObjectSerializationError,  // 50-59
      ObjectDeserializationError, FileIOError, GrpcMessageSerializeError, GrpcMessageDeserializeError,
      InvalidRequest, TotalTransactionSizeTooLargeInBatch, UnsupportedFeatureError, TooManyRequests,
      IncorrectUserSignature, GenesisTransactionNotFound,  // 60-69
      Unknown, TransactionNotFound, TransactionsNotFound, TooManyTransactionsPendingConsensus,
      ValidatorConsensusLagging, ExecutionError, TxAlreadyFinalizedWithDifferentUserSigs, TransactionDenied,
      SharedObjectStartingVersionMismatch, NotSharedObjectError,  // 70-79
      InvalidSequenceNumber, NotOwnedObjectError, MutableObjectUsedMoreThanOnce, ObjectInputArityViolation,
      MutableParameterExpected, GasPaymentError, EncoderServiceUnavailable, TransactionNotFinalized,
      NotEmbedDataTransaction, TransactionFailed,  // 80-89
      VdfComputationFailed>;
  static constexpr std::string_view kName = "MirnError";
  // A literal, not derived from the list, so it must be raised by hand together with Variant.
  // Valid indices run from 0 to kVariants - 1.
  static constexpr std::size_t kVariants = 91;
  // A default-built MirnError holds the first alternative, InvalidCommittee with an empty string.
  // There is no state meaning no error; use std::optional or similar for that. A variant left
  // without a value by a throwing assignment makes std::visit throw std::bad_variant_access.
  Variant value;

  // The variant's index (its position in the declaration) and name.
  std::size_t index() const { return value.index(); }
  // Names the outermost alternative only. For a TooManyIncorrectAuthorities the names of the
  // nested errors have to be read from its list.
  std::string_view variant_name() const;

  // Name, Name(..) or Name { .. }; nested errors print the same way, to any depth.
  void debug_fmt(std::string& out) const;
  // Runs debug_fmt on a fresh string, so the two cannot differ. Use debug_fmt to write into a
  // buffer that already exists.
  std::string debug_string() const;
  // The variant name, or a one-entry dictionary from the name to the payload's form.
  platform::value::Value to_value() const;

  // Compares the indices first and the payloads only when they match. Payload text counts, so two
  // GenericAuthorityError values with different messages are unequal.
  bool operator==(const MirnError&) const = default;
};

// Why the network refused or aborted a transaction: 52 variants, indices 0 to 51.
struct ExecutionFailureStatus {
  // InsufficientGas is the first alternative, so a default-built status already means a failure,
  // not success.
  MIRN_UNIT_VARIANT(InsufficientGas)  // 0
  struct InvalidOwnership {           // 1
    // The object and both owners are kept so the mismatch can be reported without looking the
    // object up again.
    ObjectID object_id;
    MirnAddress expected_owner;
    // Empty when there is no owner address to report. The expected owner, by contrast, is not
    // optional.
    std::optional<MirnAddress> actual_owner;
    MIRN_RECORD_VARIANT(InvalidOwnership, MIRN_F(InvalidOwnership, object_id),
                        MIRN_F(InvalidOwnership, expected_owner), MIRN_F(InvalidOwnership, actual_owner))
  };
  struct ObjectNotFound {  // 2
    // Carries the id alone. It sits at index 2, while the MirnError variant of the same name sits
    // at index 32, so an index means nothing without knowing which union it came from.
    ObjectID object_id;
    MIRN_RECORD_VARIANT(ObjectNotFound, MIRN_F(ObjectNotFound, object_id))
  };
  struct InvalidObjectType {  // 3
    ObjectID object_id;
    // The expected type precedes the actual one, and both have the same C++ type, so keep that
    // order when filling the record by position.
    ObjectType expected_type;
    ObjectType actual_type;
    MIRN_RECORD_VARIANT(InvalidObjectType, MIRN_F(InvalidObjectType, object_id),
                        MIRN_F(InvalidObjectType, expected_type), MIRN_F(InvalidObjectType, actual_type))
  };
  MIRN_UNIT_VARIANT(InvalidTransactionType)  // 4
  struct InvalidArguments {                  // 5
    // Written as a record because the key is reason. The helper for one-field records fixes the
    // key as error, and the one-value helper would drop the key altogether.
    std::string reason;
    MIRN_RECORD_VARIANT(InvalidArguments, MIRN_F(InvalidArguments, reason))
  };
  MIRN_UNIT_VARIANT(DuplicateValidator)  // 6
  struct DuplicateValidatorMetadata {    // 7
    // The member shares its name with platform::field. The MIRN_F macro qualifies the function, so
    // the member does not hide it, and the expansion pairs "field" with
    // &DuplicateValidatorMetadata::field.
    std::string field;
    MIRN_RECORD_VARIANT(DuplicateValidatorMetadata, MIRN_F(DuplicateValidatorMetadata, field))
  };
  MIRN_UNIT_VARIANT(MissingProofOfPossession)  // 8
  struct InvalidProofOfPossession {            // 9
    std::string reason;
    MIRN_RECORD_VARIANT(InvalidProofOfPossession, MIRN_F(InvalidProofOfPossession, reason))
  };
  // From here to index 29 the variants carry no data, so any two of the same kind are equal and
  // the dictionary form is the bare name. Adding a payload to one would turn that string into a
  // one-entry dictionary for all who read it.
  MIRN_UNIT_VARIANT(NotAValidator)                         // 10
  MIRN_UNIT_VARIANT(ValidatorAlreadyRemoved)               // 11
  MIRN_UNIT_VARIANT(AdvancedToWrongEpoch)                  // 12
  MIRN_UNIT_VARIANT(ModelNotFound)                         // 13
  MIRN_UNIT_VARIANT(NotModelOwner)                         // 14
  MIRN_UNIT_VARIANT(ModelNotActive)                        // 15
  MIRN_UNIT_VARIANT(ModelNotPending)                       // 16
  MIRN_UNIT_VARIANT(ModelNotCreated)                       // 17
  MIRN_UNIT_VARIANT(ModelInvalidState)                     // 18
  MIRN_UNIT_VARIANT(ModelAlreadyInactive)                  // 19
  MIRN_UNIT_VARIANT(ModelRevealEpochMismatch)              // 20
  MIRN_UNIT_VARIANT(ModelEmbeddingCommitmentMismatch)      // 21
  MIRN_UNIT_VARIANT(ModelDecryptionKeyCommitmentMismatch)  // 22
  MIRN_UNIT_VARIANT(ModelNoPendingUpdate)                  // 23
  MIRN_UNIT_VARIANT(ModelArchitectureVersionMismatch)      // 24
  MIRN_UNIT_VARIANT(ModelCommissionRateTooHigh)            // 25
  MIRN_UNIT_VARIANT(ModelMinStakeNotMet)                   // 26
  MIRN_UNIT_VARIANT(NoActiveModels)                        // 27
  MIRN_UNIT_VARIANT(TargetNotFound)                        // 28
  MIRN_UNIT_VARIANT(TargetNotOpen)                         // 29
  struct TargetExpired {                                   // 30
    // With a generation epoch of 3 and a current epoch of 5 the dictionary form is
    // {"TargetExpired": {"generation_epoch": 3, "current_epoch": 5}}.
    uint64_t generation_epoch = 0;
    uint64_t current_epoch = 0;
    MIRN_RECORD_VARIANT(TargetExpired, MIRN_F(TargetExpired, generation_epoch), MIRN_F(TargetExpired, current_epoch))
  };
  MIRN_UNIT_VARIANT(TargetNotFilled)  // 31
  struct AuditWindowOpen {            // 32
    // AuditWindowClosed has the same two members. The variant name alone says whether the window
    // was still open or already closed.
    uint64_t fill_epoch = 0;
    uint64_t current_epoch = 0;
    MIRN_RECORD_VARIANT(AuditWindowOpen, MIRN_F(AuditWindowOpen, fill_epoch), MIRN_F(AuditWindowOpen, current_epoch))
  };
  MIRN_UNIT_VARIANT(TargetAlreadyClaimed)  // 33
  struct ModelNotInTarget {                // 34
    // Both ids have the same type, so the compiler accepts them in either order; the model comes
    // first.
    ObjectID model_id;
    ObjectID target_id;
    MIRN_RECORD_VARIANT(ModelNotInTarget, MIRN_F(ModelNotInTarget, model_id), MIRN_F(ModelNotInTarget, target_id))
  };
  struct EmbeddingDimensionMismatch {  // 35
    // These are plain 64-bit integers, where the similar length records in MirnError use Usize.
    uint64_t expected = 0;
    uint64_t actual = 0;
    MIRN_RECORD_VARIANT(EmbeddingDimensionMismatch, MIRN_F(EmbeddingDimensionMismatch, expected),
                        MIRN_F(EmbeddingDimensionMismatch, actual))
  };
  struct DistanceExceedsThreshold {  // 36
    // Score and threshold are whole tensor values, not plain numbers, so equality of this error
    // rests on MirnTensor's own comparison.
    protocol_config::MirnTensor score;
    protocol_config::MirnTensor threshold;
    MIRN_RECORD_VARIANT(DistanceExceedsThreshold, MIRN_F(DistanceExceedsThreshold, score),
                        MIRN_F(DistanceExceedsThreshold, threshold))
  };
  struct InsufficientBond {  // 37
    // The amount needed comes first, then the amount offered. InsufficientBond{100, 40} reports 40
    // provided where 100 was required.
    uint64_t required = 0;
    uint64_t provided = 0;
    MIRN_RECORD_VARIANT(InsufficientBond, MIRN_F(InsufficientBond, required), MIRN_F(InsufficientBond, provided))
  };
  struct DataExceedsMaxSize {  // 38
    // Here the observed size comes first and the limit second, opposite to InsufficientBond.
    // DataExceedsMaxSize{300, 200} means 300 against a maximum of 200.
    uint64_t size = 0;
    uint64_t max_size = 0;
    MIRN_RECORD_VARIANT(DataExceedsMaxSize, MIRN_F(DataExceedsMaxSize, size), MIRN_F(DataExceedsMaxSize, max_size))
  };
  MIRN_UNIT_VARIANT(InsufficientEmissionBalance)  // 39
  struct AuditWindowClosed {                      // 40
    uint64_t fill_epoch = 0;
    uint64_t current_epoch = 0;
    MIRN_RECORD_VARIANT(AuditWindowClosed, MIRN_F(AuditWindowClosed, fill_epoch),
                        MIRN_F(AuditWindowClosed, current_epoch))
  };
  // The run closes with a nested struct also called MirnError that wraps the domain error. Its
  // payload type is written ::types::MirnError because inside that struct the plain name would
  // mean the struct itself. The payload is stored by value, so the domain error must be fully
  // defined before this union.
  MIRN_UNIT_VARIANT(InsufficientCoinBalance)                        // 41
  MIRN_UNIT_VARIANT(CoinBalanceOverflow)                            // 42
  MIRN_UNIT_VARIANT(ArithmeticOverflow)                             // 43
  MIRN_UNIT_VARIANT(ValidatorNotFound)                              // 44
  MIRN_UNIT_VARIANT(StakingPoolNotFound)                            // 45
  MIRN_UNIT_VARIANT(CannotReportOneself)                            // 46
  MIRN_UNIT_VARIANT(ReportRecordNotFound)                           // 47
  MIRN_UNIT_VARIANT(InputObjectDeleted)                             // 48
  MIRN_UNIT_VARIANT(CertificateDenied)                              // 49
  MIRN_UNIT_VARIANT(ExecutionCancelledDueToSharedObjectCongestion)  // 50
  MIRN_VALUE_VARIANT(MirnError, ::types::MirnError)                 // 51

  using Variant = std::variant<
      InsufficientGas, InvalidOwnership, ObjectNotFound, InvalidObjectType, InvalidTransactionType, InvalidArguments,
      DuplicateValidator, DuplicateValidatorMetadata, MissingProofOfPossession, InvalidProofOfPossession,  // 0-9
      NotAValidator, ValidatorAlreadyRemoved, AdvancedToWrongEpoch, ModelNotFound, NotModelOwner, ModelNotActive,
      ModelNotPending, ModelNotCreated, ModelInvalidState, ModelAlreadyInactive,  // 10-19
      ModelRevealEpochMismatch, ModelEmbeddingCommitmentMismatch, ModelDecryptionKeyCommitmentMismatch,
      ModelNoPendingUpdate, ModelArchitectureVersionMismatch, ModelCommissionRateTooHigh, ModelMinStakeNotMet,
      NoActiveModels, TargetNotFound, TargetNotOpen,  // 20-29
      TargetExpired, TargetNotFilled, AuditWindowOpen, TargetAlreadyClaimed, ModelNotInTarget,
      EmbeddingDimensionMismatch, DistanceExceedsThreshold, InsufficientBond, DataExceedsMaxSize,
      InsufficientEmissionBalance,  // 30-39
      AuditWindowClosed, InsufficientCoinBalance, CoinBalanceOverflow, ArithmeticOverflow, ValidatorNotFound,
      StakingPoolNotFound, CannotReportOneself, ReportRecordNotFound, InputObjectDeleted, CertificateDenied,  // 40-49
      ExecutionCancelledDueToSharedObjectCongestion, MirnError>;
  static constexpr std::string_view kName = "ExecutionFailureStatus";
  // Has to be changed by hand along with the list above; the wrapped domain error counts as one
  // variant, whatever it holds.
  static constexpr std::size_t kVariants = 52;
  Variant value;

  // A wrapped domain error gives 51 whatever its own variant is. Read value.index() on the inner
  // MirnError for the finer reason.
  std::size_t index() const { return value.index(); }
  std::string_view variant_name() const;

  // Name, Name { .. } or MirnError(..) around the domain error's own text.
  void debug_fmt(std::string& out) const;
  // A status wrapping TimeoutError gives MirnError(TimeoutError), while variant_name() on it gives
  // just MirnError.
  std::string debug_string() const;
  // Follows the same scheme as MirnError::to_value, so a consumer must accept both a string and a
  // one-entry dictionary.
  platform::value::Value to_value() const;

  // For two wrapped domain errors this goes on into MirnError's comparison, including any nested
  // list of authority errors.
  bool operator==(const ExecutionFailureStatus&) const = default;
};

#undef MIRN_UNIT_VARIANT
#undef MIRN_VALUE_VARIANT
#undef MIRN_ERROR_FIELD_VARIANT
#undef MIRN_RECORD_VARIANT
#undef MIRN_F

}  // namespace types
