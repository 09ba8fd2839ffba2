#pragma once

// The catalogue commands of velmark-host, each registered by one call:
//   validate [TRACE...] [--format text|json] [--coverage] [--require-coverage]
//   catalog diff OLD NEW [--check-version]
//   catalog docs DIR [--check]
// A registration answers the subcommand and the function that runs it once
// the command line has been parsed.

#include <CLI/CLI.hpp>
#include <functional>

namespace velmark_host {

struct Subcommand {
  CLI::App* command = nullptr;
  std::function<int()> run;
};

Subcommand AddValidateCommand(CLI::App& app);
Subcommand AddCatalogCommand(CLI::App& app);

}  // namespace velmark_host
