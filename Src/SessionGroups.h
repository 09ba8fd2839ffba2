#pragma once

// The recording calls' direct way to the counts of the module's own groups.

namespace Velmark {
namespace detail {

// Takes the registry lock and remembers the groups "frame_blit_time",
// "InteropLogging" and "SessionLogging" as they stand, each only when it holds
// exactly the keys Initialize gives it. A recording call that finds a
// remembered group by name and type raises its count in place; for any other
// group it takes the general walk or lookup.
void RememberSessionGroups();

// Forgets them; the registry lock is taken.
void ForgetSessionGroups();

}  // namespace detail
}  // namespace Velmark
