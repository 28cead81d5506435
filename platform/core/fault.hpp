#pragma once
// Internal faults: states that correct code never reaches. They are thrown as `Fault` and caught
// by the barrier of every entry point from Python, which turns them into the fault exception.
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class Fault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void internal_fault(std::string_view what) { throw Fault(std::string(what)); }

}  // namespace platform
