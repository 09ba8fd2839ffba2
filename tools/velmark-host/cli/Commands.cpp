/*
 * Pairs each subcommand with its action in the order added, so that once the command line is
 * parsed the chosen one can be found and run.
 */
#include "cli/Commands.h"

namespace velmark_host {

CLI::App& Commands::Add(const std::string& name, const std::string& description, std::function<int()> action) {
  CLI::App* command = app_.add_subcommand(name, description);
  commands_.emplace_back(command, std::move(action));
  return *command;
}

// Only records the pair: the subcommand must already have been added to the app.
void Commands::Add(const Subcommand& subcommand) { commands_.emplace_back(subcommand.command, subcommand.run); }

bool Commands::Has(const std::string& name) const {
  for (const auto& command : commands_) {
    if (command.first->get_name() == name) return true;
  }
  return false;
}

std::string Commands::Names() const {
  std::string names;
  for (const auto& command : commands_) {
    if (!names.empty()) names += ", ";
    names += command.first->get_name();
  }
  return names;
}

void AddMaxRequestBytes(CLI::App& command, std::size_t& maxRequestBytes) {
  // The option keeps a reference to maxRequestBytes, which must outlive parsing and already hold
  // the default shown in the help. Zero is refused.
  command
      .add_option("--otlp-max-request-bytes", maxRequestBytes,
                  "The largest OTLP request, in a file or sent, before compression (an output larger goes alone)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40))
      ->capture_default_str();
}

int Commands::RunChosen() const {
  for (const auto& command : commands_) {
    // A CLI::App converts to true once parsing has met it, so before parsing this loop finds
    // nothing and the answer is 2.
    if (*command.first) return command.second();
  }
  return 2;
}

}  // namespace velmark_host
