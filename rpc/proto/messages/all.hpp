#pragma once
// Every mirn.rpc message, registered once here. The schema dump, the decode/encode tools and
// the cross-checks against the Python runtime iterate over this list, so a message added to
// it is checked automatically. The lists are the files' macros (MIRN_PROTO_*_MESSAGES), which
// also declare each message's codec compiled once, in codecs.cpp.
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

template <class First, class... Ms>
using ListAfter = TypeList<Ms...>;
#define MIRN_PROTO_LIST_ENTRY(M) , M
using RequestsMessages = ListAfter<void MIRN_PROTO_REQUESTS_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using ReferenceMessages = ListAfter<void MIRN_PROTO_REFERENCE_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using ObjectMessages = ListAfter<void MIRN_PROTO_OBJECT_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using KindsMessages = ListAfter<void MIRN_PROTO_KINDS_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using TransactionMessages = ListAfter<void MIRN_PROTO_TRANSACTION_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using EffectsMessages = ListAfter<void MIRN_PROTO_EFFECTS_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using CheckpointMessages = ListAfter<void MIRN_PROTO_CHECKPOINT_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
using SystemStateMessages = ListAfter<void MIRN_PROTO_SYSTEM_STATE_MESSAGES(MIRN_PROTO_LIST_ENTRY)>;
#undef MIRN_PROTO_LIST_ENTRY

}  // namespace rpc::proto::all_messages

// Expands X(Message) for every message, in the order of AllMessages.
#define MIRN_PROTO_EACH_MESSAGE(X) \
  MIRN_PROTO_REQUESTS_MESSAGES(X)  \
  MIRN_PROTO_REFERENCE_MESSAGES(X) \
  MIRN_PROTO_OBJECT_MESSAGES(X)    \
  MIRN_PROTO_KINDS_MESSAGES(X)     \
  MIRN_PROTO_TRANSACTION_MESSAGES(X) \
  MIRN_PROTO_EFFECTS_MESSAGES(X)   \
  MIRN_PROTO_CHECKPOINT_MESSAGES(X) \
  MIRN_PROTO_SYSTEM_STATE_MESSAGES(X)

namespace rpc::proto {

using AllMessages = decltype(concat(
    concat(concat(all_messages::RequestsMessages{}, all_messages::ReferenceMessages{}),
           concat(all_messages::ObjectMessages{}, all_messages::KindsMessages{})),
    concat(concat(all_messages::TransactionMessages{}, all_messages::EffectsMessages{}),
           concat(all_messages::CheckpointMessages{}, all_messages::SystemStateMessages{}))));

}  // namespace rpc::proto
