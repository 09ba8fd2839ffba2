#pragma once

// Host words: script lines {"host":WORD,...} that change what the reference
// host answers the module, through the host's control interface.
//
//   setting     {"key":K,"value":V}   debug-database entry K := V (null removes it)
//   logger      {"present":B}         UsageLogger::Get answers a logger or nothing
//   groups      {"fail":B}            CreateGroup/CreateEventGroup answer nothing
//   remote      {"value":B}           IsRemoteSession's answer (null: the real one)
//   components  {"list":[{"name":N,"version":V},...]}  OS components of type 1
//   registry    {"present":B}         OSComponentRegistry::Get answers a registry or nothing
//   executor    {"present":B}         GetCPUBoundExecutor answers an executor or nothing
//   executors   {"mode":M}            "threaded": posted tasks run on host threads when due;
//                                     "held": they wait for the next drain
//   drain       {}                    waits until every posted task has finished

#include <nlohmann/json.hpp>

namespace velmark_host {

// Runs a host-word line; throws ScriptError for an unknown word or fields
// that are missing, extra or mistyped.
void PerformHostWord(const nlohmann::json& line);

}  // namespace velmark_host
