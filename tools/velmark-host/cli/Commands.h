#pragma once

// The subcommands of velmark-host. Each family of subcommands registers
// itself with one function, in its own source file; main calls each once.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/CatalogCommands.h"

namespace velmark_host {

class Commands {
 public:
  Commands(CLI::App& app, std::vector<std::string> arguments) : app_(app), arguments_(std::move(arguments)) {}

  // Adds the subcommand `name`; `action` runs when it is chosen and answers
  // the exit status.
  CLI::App& Add(const std::string& name, const std::string& description, std::function<int()> action);
  // Adds a subcommand made elsewhere (see CatalogCommands.h).
  void Add(const Subcommand& subcommand);
  // The command line after the program name, as given.
  const std::vector<std::string>& Arguments() const { return arguments_; }
  bool Has(const std::string& name) const;
  // The subcommands' names, in the order they were added.
  std::string Names() const;
  // Runs the chosen subcommand; answers its exit status.
  int RunChosen() const;

 private:
  CLI::App& app_;
  std::vector<std::string> arguments_;
  std::vector<std::pair<CLI::App*, std::function<int()>>> commands_;
};

// --otlp-max-request-bytes, for every command that writes or sends OTLP.
void AddMaxRequestBytes(CLI::App& command, std::size_t& maxRequestBytes);

// run, demo and probe: sessions of the module (SessionCommands.cpp).
void AddSessionCommands(Commands& commands);
// runs and export: reading the store (StoreCommands.cpp).
void AddStoreCommands(Commands& commands);
// report: what the runs of a store say (ReportCommand.cpp).
void AddReportCommands(Commands& commands);

}  // namespace velmark_host
