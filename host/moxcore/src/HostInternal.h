#pragma once

// Pieces of the reference host shared between its own sources only; nothing
// here leaves the library.

namespace moxcore {
namespace host {
namespace detail {

// Drops every task not yet started (manual or threaded) without running it.
void DiscardPendingTasks();

// The text of `literal`, or an empty text for a null pointer.
inline const char* OrEmpty(const char* literal) { return literal ? literal : ""; }

}  // namespace detail
}  // namespace host
}  // namespace moxcore
