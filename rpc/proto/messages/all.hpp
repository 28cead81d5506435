#pragma once
// Every mirn.rpc message, registered once here. The schema dump, the decode/encode tools and
// the cross-checks against the Python runtime iterate over this list, so a message added to
// it is checked automatically.
//
// To the maintainer of rpc/proto/messages/: include each message header here and list every
// message type (in any order) in AllMessages, e.g.
//   #include "rpc/proto/messages/object.hpp"
//   using AllMessages = TypeList<Object, Owner, ObjectSet, GetObjectResponse>;
#include "rpc/proto/message.hpp"

namespace rpc::proto {

using AllMessages = TypeList<>;

}  // namespace rpc::proto
