#include "moxcore/RemoteSession.h"

#include <atomic>
#include <cstdlib>

#include "moxcore/HostControl.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace moxcore {

namespace {

// -1: no override; 0 or 1: the overriding answer.
std::atomic<int> gRemoteOverride{-1};

bool SystemSaysRemote() {
#if defined(_WIN32)
  return GetSystemMetrics(SM_REMOTESESSION) != 0;
#else
  // An SSH login, or an xrdp desktop session, seen from the environment.
  for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
#endif
}

}  // namespace

bool IsRemoteSession() {
  host::CheckFault(host::Fault::RemoteSession);
  const int forced = gRemoteOverride.load(std::memory_order_relaxed);
  if (forced >= 0) return forced != 0;
  return SystemSaysRemote();
}

namespace host {

void SetRemoteSession(bool remote) { gRemoteOverride.store(remote ? 1 : 0, std::memory_order_relaxed); }

void ClearRemoteSessionOverride() { gRemoteOverride.store(-1, std::memory_order_relaxed); }

}  // namespace host
}  // namespace moxcore
