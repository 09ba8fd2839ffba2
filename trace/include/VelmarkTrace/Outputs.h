#pragma once

// The trace model: one line of a trace is one output of the module (an
// event, a record, a group or event group record, a marker, an activity, a
// task), as the reference host's observer receives it, or the answer of a
// call a host reports beside them; on request, call lines mark where each
// call begins. Its texts are the exact bytes the module
// gave, whatever they are; the JSON Lines form (Jsonl.h) keeps every byte.
// Every consumer of a trace works on these: velmark-host's writers, its
// store (written and read back), export, report and validate, and the OTLP
// encoder.

#include <optional>
#include <string>
#include <variant>

#include "moxcore/HostObserver.h"

namespace VelmarkTrace {

using moxcore::host::ActivityOutput;
using moxcore::host::EventItemOutput;
using moxcore::host::EventOutput;
using moxcore::host::GroupOutput;
using moxcore::host::MarkerOutput;
using moxcore::host::RecordOutput;
using moxcore::host::TaskOutput;

// The answer of a call a host reports beside the module's outputs (the
// command-line host does): `valueJson` is the JSON text of the value.
struct ResultOutput {
  std::string call;
  std::string valueJson;
};

using TraceOutput =
    std::variant<EventOutput, RecordOutput, GroupOutput, MarkerOutput, ActivityOutput, TaskOutput, ResultOutput>;

// A call line, which a host writes on request (velmark-host run --calls)
// when each call of the module begins, before its outputs: `name` is the
// function's, as scripts name it. Empty, it says that the outputs after it
// come from no call (a task on a host thread, a host word, the end of the
// session), so that every output between a named call line and the next
// call line is one of that call.
struct CallOutput {
  std::optional<std::string> name;
};

// Any line of a trace: an output or answer, or a call line, which only the
// trace's own line forms keep.
using TraceEntry = std::variant<TraceOutput, CallOutput>;

}  // namespace VelmarkTrace
