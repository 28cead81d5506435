/*
 * Looks a logger up by name in spdlog's registry, creating it on a miss, and wraps it in a leaked
 * handle.
 */
#include "platform/runtime/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

namespace platform::runtime {

namespace {

std::shared_ptr<spdlog::logger> registered(const char* name) {
  // A logger found here keeps the level and sinks it already has.
  if (auto existing = spdlog::get(name)) return existing;
  auto made = std::make_shared<spdlog::logger>(name);
  made->set_level(spdlog::level::info);
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered one first: take it.
    if (auto existing = spdlog::get(name)) return existing;
  }
  // Also reached if the name was dropped after registration failed; the logger returned is then
  // unregistered.
  return made;
}

}  // namespace

bool reaches_a_sink(const spdlog::logger& log, spdlog::level::level_enum level) {
  return log.should_log(level) && !log.sinks().empty();
}

const std::shared_ptr<spdlog::logger>* lasting_logger(const char* name) {
  return new std::shared_ptr<spdlog::logger>(registered(name));
}

}  // namespace platform::runtime
