#pragma once

// The trace model: one line of a trace is one output of the module (an
// event, a record, a group or event group record, a marker, an activity, a
// task) or the answer of a call; on request, call lines mark where each
// call of the session begins. Its texts are the exact bytes the module
// gave, whatever they are; the JSON Lines form (Jsonl.h) keeps every byte.
// Every consumer of a trace works on these: the writers of `run`, the store
// (written and read back), export, report and the OTLP encoder.

#include <variant>

#include "trace/TraceSink.h"

namespace velmark_host {

using TraceOutput =
    std::variant<moxcore::host::EventOutput, moxcore::host::RecordOutput, moxcore::host::GroupOutput,
                 moxcore::host::MarkerOutput, moxcore::host::ActivityOutput, moxcore::host::TaskOutput, ResultOutput>;

// Any line of a trace: an output or answer, or a call line (CallOutput),
// which only the trace's own line forms keep.
using TraceEntry = std::variant<TraceOutput, CallOutput>;

// Hands `output` to the sink's method for its kind.
void Deliver(TraceSink& sink, const TraceOutput& output);

}  // namespace velmark_host
