// The JSON Lines form of the trace model: the one reader against the one
// writer, on the golden traces and on the lines that are no trace lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelmarkTrace/Jsonl.h"

namespace VelmarkTrace {
namespace {

namespace host = moxcore::host;

std::vector<std::string> LinesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LineOf(const TraceEntry& entry) {
  if (const auto* call = std::get_if<CallOutput>(&entry)) return JsonlLine(*call);
  return JsonlLine(std::get<TraceOutput>(entry));
}

TEST(TraceLines, EveryGoldenLineReadsBackAsItsOwnBytes) {
  std::size_t lines = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VELMARK_SOURCE_DIR) + "/tests/tool/golden")) {
    if (entry.path().extension() != ".jsonl") continue;
    for (const auto& line : LinesOf(entry.path())) {
      EXPECT_EQ(LineOf(ReadTraceEntry(line)), line) << entry.path().filename().string();
      ++lines;
    }
  }
  EXPECT_GT(lines, 100u);
}

TEST(TraceLines, EveryByteOfEveryTextSurvives) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  host::EventOutput event{"d", "c", "k", all, 3, {{all, "key", all + "\xC3\xA9\xF4\x8F\xBF\xBF", -2}}};
  host::GroupOutput group{"a", "g", true, "e", all, {{all, all}}};
  host::MarkerOutput marker{"k", all, true, all};
  const std::vector<TraceOutput> outputs = {event,
                                            group,
                                            marker,
                                            host::RecordOutput{all, "n", all, all},
                                            host::ActivityOutput{false, all, 0},
                                            host::TaskOutput{all, -7},
                                            ResultOutput{"call", "{\"a\":[1,-2.5e3,true,null,\"\\u00ff\"]}"}};
  for (const auto& output : outputs) {
    const std::string line = JsonlLine(output);
    const TraceOutput read = ReadTraceLine(line);
    EXPECT_EQ(read.index(), output.index());
    EXPECT_EQ(JsonlLine(read), line);
  }
  const auto readEvent = std::get<host::EventOutput>(ReadTraceLine(JsonlLine(event)));
  EXPECT_EQ(readEvent.eventName, all);
  EXPECT_EQ(readEvent.items.at(0).value, all + "\xC3\xA9\xF4\x8F\xBF\xBF");
  EXPECT_EQ(readEvent.items.at(0).privacy, -2);
  const auto readGroup = std::get<host::GroupOutput>(ReadTraceLine(JsonlLine(group)));
  EXPECT_TRUE(readGroup.isEventGroup);
  EXPECT_EQ(readGroup.detail, all);
  // Call lines: a name of any bytes, or none; no output for ReadTraceLine.
  for (const CallOutput& call : {CallOutput{all}, CallOutput{}}) {
    const std::string line = JsonlLine(call);
    EXPECT_EQ(std::get<CallOutput>(ReadTraceEntry(line)).name, call.name) << line;
    EXPECT_THROW(ReadTraceLine(line), TraceLineError) << line;
  }
  EXPECT_EQ(JsonlLine(CallOutput{"LogVXDevice"}), R"({"type":"call","name":"LogVXDevice"})");
  EXPECT_EQ(JsonlLine(CallOutput{}), R"({"type":"call","name":null})");
}

TEST(TraceLines, EscapesAreTheWritersOrPlainJson) {
  const auto value = [](const std::string& literal) {
    return std::get<host::MarkerOutput>(ReadTraceLine("{\"type\":\"marker\",\"key\":\"k\",\"value\":" + literal + "}"))
        .value;
  };
  EXPECT_EQ(value(R"("\u00ff\u00FE\u0000")"), std::string("\xFF\xFE\0", 3));
  EXPECT_EQ(value(R"("\u0041\u0100\/")"), "A\xC4\x80/");
  EXPECT_EQ(value(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(value(R"("\\u00ff")"), "\\u00ff");
  EXPECT_EQ(value(" \"spaced\" "), "spaced");
}

TEST(TraceLines, WhatIsNoTraceLineIsRefused) {
  for (const char* bad : {
           "",
           "not json",
           "[1]",
           "{\"type\":1}",
           "{\"kind\":\"event\"}",
           "{\"type\":\"marker\"",
           "{\"type\":\"marker\",\"key\":\"k\",\"value\":\"v\"} x",
           "{\"type\":\"marker\",\"value\":\"v\",\"key\":\"k\"}",                  // out of order
           "{\"type\":\"marker\",\"key\":\"k\",\"value\":\"v\",\"third\":\"t\"}",  // unknown key
           "{\"type\":\"marker\",\"key\":\"k\",\"value\":\"v\",\"second\":\"s\",\"second\":\"s\"}",
           "{\"type\":\"record\",\"area\":\"a\",\"name\":\"n\",\"value\":\"v\"}",  // no detail
           "{\"type\":\"task\",\"executor\":\"x\",\"arg\":1.5}",
           "{\"type\":\"task\",\"executor\":\"x\",\"arg\":2147483648}",
           "{\"type\":\"task\",\"executor\":\"x\",\"arg\":01}",
           "{\"type\":\"activity\",\"action\":\"middle\",\"name\":\"n\"}",
           "{\"type\":\"marker\",\"key\":\"k\",\"value\":\"\\ud800\"}",
           "{\"type\":\"marker\",\"key\":\"k\",\"value\":\"\\x41\"}",
           "{\"type\":\"marker\",\"key\":\"k\",\"value\":\"a\nb\"}",
           "{\"type\":\"result\",\"call\":\"c\",\"value\":[[[[\"deep\"]]]}",
           "{\"type\":\"nothing\"}",
           "{\"type\":\"call\"}",
           "{\"type\":\"call\",\"name\":1}",
           "{\"type\":\"call\",\"name\":\"Initialize\",\"args\":{}}",
           "{\"name\":\"Initialize\",\"type\":\"call\"}",
       }) {
    EXPECT_THROW(ReadTraceLine(bad), TraceLineError) << bad;
    EXPECT_THROW(ReadTraceEntry(bad), TraceLineError) << bad;
  }
  std::string deep = "{\"type\":\"result\",\"call\":\"c\",\"value\":";
  for (int i = 0; i < 100; ++i) deep += '[';
  for (int i = 0; i < 100; ++i) deep += ']';
  EXPECT_THROW(ReadTraceLine(deep + "}"), TraceLineError);
}

}  // namespace
}  // namespace VelmarkTrace
