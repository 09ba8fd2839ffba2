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
#include <vector>

namespace velmark_fuzz {

// One step as the decoder read it: the exported function's name, the host
// step's (CallBytes.def) or "(free id)", and how many bytes it read, its step
// byte included. A step the registry lock's holder makes inside another is a
// step of its own, after it.
struct DecodedStep {
  const char* name;
  std::size_t bytes;
};

// With `steps`, the steps read are appended to it (room for them is made
// before the first call, so that the recording allocates nothing while host
// allocations are set to fail).
void RunCallSequence(const std::uint8_t* data, std::size_t size, std::vector<DecodedStep>* steps = nullptr);

}  // namespace velmark_fuzz
