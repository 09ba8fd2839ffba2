#pragma once

#include "moxcore/Export.h"

namespace moxcore {

// True when the process runs in a remote desktop session: on Windows the
// system's answer, elsewhere an SSH or remote-desktop session seen from the
// environment. A host may override the answer (HostControl.h).
MOXCORE_API bool IsRemoteSession();

}  // namespace moxcore
