/*
 * Keeps each CLI11 subcommand beside its action, in the order added. Once the command line is
 * parsed, the chosen one is looked up in that list and its action gives the exit status.
 */
#include "cli/Commands.h"

namespace velmark_host {

CLI::App& Commands::Add(const std::string& name, const std::string& description, std::function<int()> action) {
  CLI::App* command = app_.add_subcommand(name, description);
  commands_.emplace_back(command, std::move(action));
  return *command;
}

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

int Commands::RunChosen() const {
  for (const auto& command : commands_) {
    // A CLI::App is true once parsing has met it, so this works only after the parse; the first
    // match runs.
    if (*command.first) return command.second();
  }
  return 2;
}

}  // namespace velmark_host
