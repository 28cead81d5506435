#pragma once
// Every mirn.rpc message, registered once here. The schema dump, the decode/encode tools and
// the cross-checks against the Python runtime iterate over this list, so a message added to
// it is checked automatically.
#include "rpc/proto/message.hpp"
#include "rpc/proto/messages/requests.hpp"
#include "rpc/proto/messages/reference.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/kinds.hpp"
#include "rpc/proto/messages/transaction.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/checkpoint.hpp"
#include "rpc/proto/messages/system_state.hpp"

namespace rpc::proto::all_messages {

using RequestsMessages = TypeList<
    GetServiceInfoRequest,
    GetObjectRequest,
    GetTransactionRequest,
    GetCheckpointRequest,
    GetEpochRequest,
    GetBalanceRequest,
    ListOwnedObjectsRequest,
    ListTargetsRequest,
    SubscribeCheckpointsRequest,
    ExecuteTransactionRequest,
    SimulateTransactionRequest>;
using ReferenceMessages = TypeList<
    ObjectReference,
    MetadataV1,
    Metadata,
    ManifestV1,
    Manifest>;
using ObjectMessages = TypeList<
    Owner,
    Object,
    ObjectSet,
    GetObjectResponse,
    GetBalanceResponse,
    ListOwnedObjectsResponse>;
using KindsMessages = TypeList<
    GenesisTransaction,
    ConsensusCommitPrologue,
    ChangeEpoch,
    AddValidator,
    RemoveValidator,
    ReportValidator,
    UndoReportValidator,
    UpdateValidatorMetadata,
    SetCommissionRate,
    TransferCoin,
    PayCoins,
    TransferObjects,
    AddStake,
    WithdrawStake,
    CreateModel,
    CommitModel,
    RevealModel,
    AddStakeToModel,
    SetModelCommissionRate,
    DeactivateModel,
    ReportModel,
    UndoReportModel,
    SubmissionManifest,
    SubmitData,
    ClaimRewards,
    InitiateChallenge,
    ReportSubmission,
    UndoReportSubmission,
    ReportChallenge,
    UndoReportChallenge,
    ClaimChallengeBond,
    TransactionKind>;
using TransactionMessages = TypeList<
    SimpleSignature,
    MultisigMemberSignature,
    MultisigMemberPublicKey,
    MultisigMember,
    MultisigCommittee,
    MultisigAggregatedSignature,
    UserSignature,
    Transaction>;
using EffectsMessages = TypeList<
    TransactionFee,
    ExecutionError,
    ExecutionStatus,
    ChangedObject,
    UnchangedSharedObject,
    BalanceChange,
    TransactionEffects,
    ExecutedTransaction,
    GetTransactionResponse,
    ExecuteTransactionResponse,
    SimulateTransactionResponse>;
using CheckpointMessages = TypeList<
    CheckpointCommitment,
    ValidatorNetworkMetadata,
    ValidatorCommitteeMember,
    ValidatorCommittee,
    EndOfEpochData,
    CheckpointSummary,
    ValidatorAggregatedSignature,
    CheckpointedTransactionInfo,
    CheckpointContents,
    Checkpoint,
    ProtocolConfig,
    Epoch,
    GetServiceInfoResponse,
    GetCheckpointResponse,
    GetEpochResponse,
    SubscribeCheckpointsResponse>;
using SystemStateMessages = TypeList<
    ReporterSet,
    PoolTokenExchangeRate,
    StakingPool,
    Validator,
    ValidatorSet,
    SystemParameters,
    EmissionPool,
    PendingModelUpdate,
    Model,
    ModelRegistry,
    TargetState,
    SystemState,
    Target,
    ListTargetsResponse>;

}  // namespace rpc::proto::all_messages

namespace rpc::proto {

using AllMessages = decltype(concat(
    concat(concat(all_messages::RequestsMessages{}, all_messages::ReferenceMessages{}),
           concat(all_messages::ObjectMessages{}, all_messages::KindsMessages{})),
    concat(concat(all_messages::TransactionMessages{}, all_messages::EffectsMessages{}),
           concat(all_messages::CheckpointMessages{}, all_messages::SystemStateMessages{}))));

}  // namespace rpc::proto
