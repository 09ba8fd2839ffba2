#pragma once

// Turns arbitrary bytes into a sequence of exported calls with arbitrary
// arguments (texts with NUL bytes and invalid UTF-8, NaN, infinities, extreme
// integers, enumeration values outside their range, any Guid), interleaved
// with changes of the host's state (switch text, usage logger, group
// creation, faults, failing allocations, executor, pending retries). Used by
// the fuzzing target and by the replay of the corpus as a regular test.
//
// Each sequence starts and ends on a freshly reset host with manual
// executors, so posted retries run only when the bytes say so, and never
// sleep. The process aborts on an exception other than the host's own, a
// registry lock left held, or a session group that does not hold exactly what
// completed recording calls added less what completed flushes reported
// (checked after every call).

#include <cstddef>
#include <cstdint>

namespace velmark_fuzz {

void RunCallSequence(const std::uint8_t* data, std::size_t size);

}  // namespace velmark_fuzz
