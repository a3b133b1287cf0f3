/*
 * Installs logging, then hands the arguments, the standard streams and an environment lookup to
 * qel_seed_secret::run, whose result becomes the exit code. Logging has to come first because run
 * logs as it works.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "qel_observability/log.hpp"
#include "qel_observability/logging_setup.hpp"
#include "qel_observability/stderr_layer.hpp"
#include "seed_secret.hpp"

namespace {

// Log lines go to standard output, beside the tool's own messages; no log
// files and no crash reporting for a one-shot tool.
void set_up_logging() {
  qel_observability::LoggingConfig config;
  config.default_directives = "info";
  auto sink = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed after each piece so that log lines keep their order beside the messages run writes
    // and flushes through std::cout.
    std::fflush(stdout);
  };
  auto layer = std::make_shared<qel_observability::StderrLayer>(sink, qel_observability::colour_from_env());
  qel_observability::install(std::make_shared<qel_observability::Subscriber>(
      qel_observability::directives_from_env(config), std::vector<std::shared_ptr<qel_observability::Layer>>{layer}));
}

}  // namespace

int main(int argc, char** argv) {
  set_up_logging();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // Only an unset variable gives nothing; one set to an empty text gives an empty string, which
    // is later reported as an empty secret.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return qel_seed_secret::run(args, std::cin, std::cout, std::cerr, env);
}
