#pragma once

#include "moxcore/Export.h"

// The link between the two reference libraries for the analytics event sink:
// the sink lives in moxappsupport, the host controls of moxcore reach it
// through the functions moxappsupport registers when it is loaded.

namespace moxcore {
namespace host {
namespace detail {

struct EventSinkControl {
  void (*install)(bool reference);  // the reference sink (true) or none
  bool (*installed)();
};

// Registers the controls; `control` must live until process exit.
MOXCORE_API void LinkEventSinkControl(const EventSinkControl* control);

}  // namespace detail
}  // namespace host
}  // namespace moxcore
