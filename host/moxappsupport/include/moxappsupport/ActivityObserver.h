#pragma once

#include "moxappsupport/Export.h"
#include "moxcore/TrailMarker.h"

namespace moxappsupport {
namespace ActivityObserver {

// Names a modal activity; the name stays valid until process exit.
MOXAPPSUPPORT_API moxcore::ImmutableString CreateModalActivity(const char* name);
// Mark the start and the end of the activity; the tracker times each end
// against the latest begin of the same name. Any thread; an end without a
// begin is kept as it is (the module forwards both unchecked).
MOXAPPSUPPORT_API void BeginModalActivity(const moxcore::ImmutableString& activity);
MOXAPPSUPPORT_API void EndModalActivity(const moxcore::ImmutableString& activity);

}  // namespace ActivityObserver
}  // namespace moxappsupport
