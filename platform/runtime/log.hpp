#pragma once
// Named loggers for events raised on the runtime's threads.
//
// A worker may still log while the process exits, after static destructors have run, so a
// logger held by a static shared_ptr, or spdlog's registry first used late, can be destroyed
// under it. A library's logger is therefore made once, when the library loads, registered under
// its target name (or the logger already registered there is taken), and never destroyed. Its
// level is info; it has no sink until the program attaches one.
//
//   std::shared_ptr<spdlog::logger> logger() {
//     static const auto* const instance = platform::runtime::lasting_logger("sdk");
//     return *instance;
//   }
//   // Made when the library loads, so spdlog's registry is never first used late.
//   [[maybe_unused]] const bool g_logger_made = (logger(), true);
#include <spdlog/common.h>

#include <memory>

namespace spdlog {
class logger;
}

namespace platform::runtime {

// The logger registered under `name`, made if there is none; the handle is never freed.
const std::shared_ptr<spdlog::logger>* lasting_logger(const char* name);

// Whether an event at `level` would reach a sink: its level passes and a sink is attached.
// An event whose message is costly to build (a record's debug form, per item of a listing)
// is built only then.
bool reaches_a_sink(const spdlog::logger& log, spdlog::level::level_enum level);

}  // namespace platform::runtime
