#pragma once

// The JSON Lines form of a trace line: its one writer and its one reader.
// One line per output, keys in a fixed order:
//
//   {"type":"event","domain":D,"category":C,"kind":K,"eventName":E,"policy":0,
//    "items":[{"group":G,"key":K,"value":V,"privacy":0},...]}
//   {"type":"record","area":A,"name":N,"value":V,"detail":""}
//   {"type":"group","area":A,"group":G,"pairs":[{"key":K,"value":V},...]}
//   {"type":"group","area":A,"event":E,"group":G,"detail":"","pairs":[...]}
//   {"type":"marker","key":K,"value":V}   ("second":S added for the two-text form)
//   {"type":"activity","action":"begin"|"end","name":N}
//   {"type":"task","executor":X,"arg":N}
//   {"type":"result","call":NAME,"value":V}
//   {"type":"call","name":NAME}   (before a call's outputs, on request; "name":null for none)
//
// Texts are written by AppendJsonText (JsonText.h): a text that is valid UTF-8
// as a JSON string (control bytes escaped), any other text as
// {"base64":"..."} holding its bytes. The reader gives every string its JSON
// meaning and takes the object back as its bytes, so a line read back is the
// output written, byte for byte, also after it passed through another JSON
// tool. (Before this form, a byte that is not UTF-8 was written \u00XX; such
// a line reads as the character U+00XX.)

#include <stdexcept>
#include <string>

#include "VelmarkTrace/Outputs.h"

namespace VelmarkTrace {

std::string JsonlLine(const EventOutput& event);
std::string JsonlLine(const RecordOutput& record);
std::string JsonlLine(const GroupOutput& group);
std::string JsonlLine(const MarkerOutput& marker);
std::string JsonlLine(const ActivityOutput& activity);
std::string JsonlLine(const TaskOutput& task);
std::string JsonlLine(const ResultOutput& result);
std::string JsonlLine(const CallOutput& call);
std::string JsonlLine(const TraceOutput& output);

// A text that is not a trace line of this form; what() says why.
class TraceLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one line (without its line end) written as above, spaces between
// tokens allowed. A result's value is kept as its JSON text. Throws
// TraceLineError for anything else: not JSON, a key missing, unknown or out
// of order, a value of the wrong type, nesting deeper than 64.
TraceOutput ReadTraceLine(const std::string& line);
// The same for any line of a trace, a call line too.
TraceEntry ReadTraceEntry(const std::string& line);

}  // namespace VelmarkTrace
