#pragma once

// The one writer of JSON texts: the OTLP/JSON requests of the encoder and, in
// velmark-host, the trace lines, the report's JSON form, and the lines of runs
// and export. Values are written in the order given, with no spaces; texts
// that may hold any bytes by AppendJsonText (every byte kept, JsonText.h),
// keys and other strings by AppendJsonString, numbers by JsonNumber
// (independent of the locale).

#include <cstdint>
#include <string>
#include <utility>

#include "VelmarkTrace/JsonText.h"

namespace VelmarkTrace {

// Open('{') Key("a").Text("x") Key("b").Open('[') Number(1) Number(2)
// Close(']') Close('}') writes {"a":"x","b":[1,2]}; the commas are its own.
class JsonWriter {
 public:
  JsonWriter& Key(const char* key) {
    Comma();
    AppendJsonString(out_, key);
    out_ += ':';
    pendingValue_ = true;
    return *this;
  }
  // A string whatever the bytes (AppendJsonString): for the program's own
  // texts and for protocols whose texts are strings.
  JsonWriter& Text(const std::string& text) {
    Comma();
    AppendJsonString(out_, text);
    return *this;
  }
  // A text that may hold any bytes (the module's, the user's) in
  // velmark-host's form: a string, or {"base64":...} for bytes that are not
  // UTF-8 (AppendJsonText).
  JsonWriter& TraceText(const std::string& bytes) {
    Comma();
    AppendJsonText(out_, bytes);
    return *this;
  }
  JsonWriter& Number(std::uint64_t n) {
    Comma();
    out_ += JsonNumber(n);
    return *this;
  }
  JsonWriter& Signed(std::int64_t n) {
    Comma();
    out_ += std::to_string(n);
    return *this;
  }
  JsonWriter& Bool(bool b) {
    Comma();
    out_ += b ? "true" : "false";
    return *this;
  }
  JsonWriter& Null() {
    Comma();
    out_ += "null";
    return *this;
  }
  JsonWriter& Share(std::uint64_t n, std::uint64_t d) {
    if (d == 0) return Null();
    Comma();
    out_ += JsonNumber(static_cast<double>(n) / static_cast<double>(d));
    return *this;
  }
  JsonWriter& Open(char bracket) {
    Comma();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  JsonWriter& Close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  // Appends JSON text as it is (a value already written as JSON).
  JsonWriter& Raw(const std::string& json) {
    Comma();
    out_ += json;
    return *this;
  }
  std::string Take() { return std::move(out_); }

 private:
  void Comma() {
    if (pendingValue_) {
      pendingValue_ = false;
      first_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
  bool pendingValue_ = false;
};

}  // namespace VelmarkTrace
