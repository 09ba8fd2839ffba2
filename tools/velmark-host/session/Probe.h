#pragma once

// A session on this machine: its display adapters as the OS components, the
// real remote-session answer, and real frame blits (copies of a 1920x1080
// RGBA frame in memory, each timed on a steady clock) fed to LogTimeInBucket
// and to the session statistics, then flushed and read back.

#include "session/DisplayAdapters.h"
#include "session/SessionRunner.h"

namespace velmark_host {

struct ProbeOptions {
  AdapterSources adapters;
  int frames = 240;
};

int RunProbe(const ProbeOptions& options, HostSession& session);

}  // namespace velmark_host
