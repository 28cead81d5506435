// The codecs of every mirn.rpc message, compiled once here; the message files declare them
// extern, so no other file compiles them.
#include "rpc/proto/messages/all.hpp"

namespace rpc::proto {

#define MIRN_PROTO_CODEC(M) MIRN_PROTO_CODEC_INSTANCES(, M)
MIRN_PROTO_EACH_MESSAGE(MIRN_PROTO_CODEC)
#undef MIRN_PROTO_CODEC

}  // namespace rpc::proto
