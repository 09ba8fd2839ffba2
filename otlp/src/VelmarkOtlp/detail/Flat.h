#pragma once

// An output as the exporter's queue holds it: one run of bytes, a kind byte
// and the output's fields (texts as a length and their bytes, numbers as
// eight bytes), its list of items or pairs running to the end. The reporting
// thread writes its output into one buffer of its own and copies it into a
// queue slot whose buffer the slot keeps from one output to the next; the
// exporter's thread reads it back into outputs of its own, reused too. So
// handing an output over costs one allocation, freed by the same thread, and
// no thread frees what another allocated.

#include <cstddef>
#include <cstdint>
#include <string>

#include "VelmarkTrace/Outputs.h"
#include "moxcore/HostObserver.h"

namespace velmark_otlp {
namespace flat {

enum class Kind : char {
  Event = 'E',
  Record = 'R',
  Group = 'G',
  Marker = 'M',
  Activity = 'A',
  Task = 'T',
  Result = 'S',
};

// Writing: Begin, then the fields in the order of the output's struct.
inline void Begin(std::string& out, Kind kind) {
  out.clear();
  out += static_cast<char>(kind);
}
void PutText(std::string& out, const char* text, std::size_t size);
inline void PutText(std::string& out, const std::string& text) { PutText(out, text.data(), text.size()); }
// A C string of the host; null is the empty text.
inline void PutText(std::string& out, const char* text) {
  PutText(out, text != nullptr ? text : "", text != nullptr ? std::char_traits<char>::length(text) : 0);
}
void PutInt(std::string& out, std::int64_t value);
void PutDouble(std::string& out, double value);

// The flat form of each kind of output.
void Flatten(const moxcore::host::EventOutput& event, std::string& out);
void Flatten(const moxcore::host::RecordOutput& record, std::string& out);
void Flatten(const moxcore::host::GroupOutput& group, std::string& out);
void Flatten(const moxcore::host::MarkerOutput& marker, std::string& out);
void Flatten(const moxcore::host::ActivityOutput& activity, std::string& out);
void Flatten(const moxcore::host::TaskOutput& task, std::string& out);
void Flatten(const VelmarkTrace::ResultOutput& result, std::string& out);

// The outputs flat forms are read back into, one of each kind, their
// buffers reused from one to the next.
struct Outputs {
  moxcore::host::EventOutput event;
  moxcore::host::RecordOutput record;
  moxcore::host::GroupOutput group;
  moxcore::host::MarkerOutput marker;
  moxcore::host::ActivityOutput activity;
  moxcore::host::TaskOutput task;
  VelmarkTrace::ResultOutput result;

  // Reads `bytes` into the output of its kind and answers the kind.
  Kind Read(const std::string& bytes);
};

}  // namespace flat
}  // namespace velmark_otlp
