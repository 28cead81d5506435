// The committee carried by the UnknownSigner error, kept apart so the error's header needs only
// a declaration of the committee.
#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "types/committee.hpp"
#include "types/error.hpp"

namespace types {

CommitteeRef::CommitteeRef(Committee committee)
    : committee_(std::make_shared<const Committee>(std::move(committee))) {}

CommitteeRef::CommitteeRef(std::shared_ptr<const Committee> committee) : committee_(std::move(committee)) {}

void CommitteeRef::debug_fmt(std::string& out) const { platform::debug::write(out, *committee_); }

platform::value::Value CommitteeRef::to_value() const { return platform::dict::to_value(*committee_); }

bool CommitteeRef::operator==(const CommitteeRef& other) const {
  return committee_ == other.committee_ || *committee_ == *other.committee_;
}

}  // namespace types
