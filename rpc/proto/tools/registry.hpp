#pragma once
// Every message the test tools know: the well-known and google.rpc messages, the layer's test
// messages and the mirn.rpc messages of rpc/proto/messages/all.hpp.
#include "rpc/proto/google.hpp"
#include "rpc/proto/messages/all.hpp"
#include "rpc/proto/tests/test_messages.hpp"

namespace rpc::proto::tools {

using Registered = decltype(concat(concat(BuiltinMessages{}, LayerTestMessages{}), AllMessages{}));

}  // namespace rpc::proto::tools
