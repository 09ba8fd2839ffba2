#pragma once

#include "moxcore/Export.h"

namespace moxcore {

// True when the process runs in a remote desktop session: on Windows the
// system's answer, elsewhere an SSH or remote-desktop session seen from the
// environment. Tests may override the answer (moxcore/HostControl.h, a
// control of the testing kit). Thread-safe.
MOXCORE_API bool IsRemoteSession();

}  // namespace moxcore
