// The trace core: the JSON Lines form of the trace model (the one reader
// against the one writer, on the golden traces, on every byte and on lines
// written by hand or by earlier versions), the JSON reader's meaning and
// bounds, the line reader and Base64.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/LineReader.h"
#include "VelmarkTrace/Printable.h"

namespace VelmarkTrace {
namespace {

// Opened in binary so that a carriage return stays in the line on Windows too. getline drops the
// '\n', and a last line without one is still returned. A file that cannot be opened gives an empty
// list, not an error, so a caller has to check that it got lines.
std::vector<std::string> LinesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes an entry back with the JsonlLine overload for what it holds. A call is tried first; for
// anything else std::get takes the TraceOutput, and would throw if the entry held neither.
std::string LineOf(const TraceEntry& entry) {
  if (const auto* call = std::get_if<CallOutput>(&entry)) return JsonlLine(*call);
  return JsonlLine(std::get<TraceOutput>(entry));
}

TEST(TraceLines, EveryGoldenLineReadsBackAsItsOwnBytes) {
  std::size_t lines = 0;
  // Looks at the folder itself, not at folders below it, and throws when the folder is missing,
  // which fails the test.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VELMARK_SOURCE_DIR) + "/tests/tool/golden")) {
    if (entry.path().extension() != ".jsonl") continue;
    for (const auto& line : LinesOf(entry.path())) {
      // Compares text with text, so a change of key order, spacing or escaping in the writer fails
      // here even where the JSON would mean the same.
      EXPECT_EQ(LineOf(ReadTraceEntry(line)), line) << entry.path().filename().string();
      ++lines;
    }
  }
  // Without a floor on the count, an empty folder or files that could not be read would let the
  // test pass with nothing compared.
  EXPECT_GT(lines, 100u);
}

TEST(TraceLines, EveryByteOfEveryTextSurvives) {
  std::string all;
  // The counter is an int because a one-byte counter would wrap before it reached 256 and the loop
  // would not end. The bytes from 0x80 up make the whole string invalid UTF-8, so each field that
  // holds it takes the Base64 form.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The item's value adds U+00E9 and U+10FFFF, both valid UTF-8, after the bytes that are not. One
  // bad byte decides the form of the whole text, and the valid tail must still come back. The
  // negative privacy shows that the sign survives.
  EventOutput event{"d", "c", "k", all, 3, {{all, "key", all + "\xC3\xA9\xF4\x8F\xBF\xBF", -2}}};
  GroupOutput group{"a", "g", true, "e", all, {{all, all}}};
  MarkerOutput marker{"k", all, true, all};
  const std::vector<TraceOutput> outputs = {event,
                                            group,
                                            marker,
                                            RecordOutput{all, "n", all, all},
                                            ActivityOutput{false, all, 0},
                                            TaskOutput{all, -7},
                                            ResultOutput{all, "{\"a\":[1,-2.5e3,true,null,\"\\u00ff\"]}"}};
  for (const auto& output : outputs) {
    const std::string line = JsonlLine(output);
    const TraceOutput read = ReadTraceLine(line);
    // The index shows that the line came back as the same kind of output; the line written again
    // stands in for a comparison field by field.
    EXPECT_EQ(read.index(), output.index());
    EXPECT_EQ(JsonlLine(read), line);
  }
  // A field that the writer left out would be missing from both lines above and go unnoticed, so
  // some fields are also compared directly with what was put in.
  const auto readEvent = std::get<EventOutput>(ReadTraceLine(JsonlLine(event)));
  EXPECT_EQ(readEvent.eventName, all);
  EXPECT_EQ(readEvent.items.at(0).value, all + "\xC3\xA9\xF4\x8F\xBF\xBF");
  EXPECT_EQ(readEvent.items.at(0).privacy, -2);
  const auto readGroup = std::get<GroupOutput>(ReadTraceLine(JsonlLine(group)));
  EXPECT_TRUE(readGroup.isEventGroup);
  EXPECT_EQ(readGroup.detail, all);
  // Call lines: a name of any bytes, or none; no output for ReadTraceLine.
  for (const CallOutput& call : {CallOutput{all}, CallOutput{}}) {
    const std::string line = JsonlLine(call);
    // Compares the optional name itself, so a call without a name must come back without one and
    // not as an empty string.
    EXPECT_EQ(std::get<CallOutput>(ReadTraceEntry(line)).name, call.name) << line;
    EXPECT_THROW(ReadTraceLine(line), TraceLineError) << line;
  }
  EXPECT_EQ(JsonlLine(CallOutput{"LogVXDevice"}), R"({"type":"call","name":"LogVXDevice"})");
  EXPECT_EQ(JsonlLine(CallOutput{}), R"({"type":"call","name":null})");
}

// UTF-8 is a string of its characters, everything else its bytes in Base64;
// a string never stands for bytes that are not UTF-8.
TEST(TraceLines, TextsAreStringsWhenUtf8AndBase64Otherwise) {
  // The length 5 is needed because the text holds a NUL, where a plain literal would end after
  // "a". With the flag false, no "second" key is written at all.
  EXPECT_EQ(JsonlLine(MarkerOutput{"caf\xC3\xA9", std::string("a\0\n\"\\", 5), false, ""}),
            R"({"type":"marker","key":"café","value":"a\u0000\n\"\\"})");
  // Three ways of not being UTF-8: E9 with nothing after it, the lead byte C3 alone, and F4 90 80
  // 80, which would be 0x110000, one past the last code point. The flag is true here, so "second"
  // is written.
  EXPECT_EQ(
      JsonlLine(MarkerOutput{"caf\xE9", "\xC3", true, "\xF4\x90\x80\x80"}),
      R"({"type":"marker","key":{"base64":"Y2Fm6Q=="},"value":{"base64":"ww=="},"second":{"base64":"9JCAgA=="}})");
}

struct Meaning {
  const char* name;
  const char* json;  // the value of a marker line, as a JSON text
  // A std::string and not a const char*, since one of the cases holds a NUL byte.
  std::string bytes;
};

class TraceTextMeaning : public testing::TestWithParam<Meaning> {};

// Puts the JSON text unchanged into a marker line, so the escapes reach the reader as they are
// spelt in the case.
TEST_P(TraceTextMeaning, IsTheJsonMeaning) {
  const auto marker = std::get<MarkerOutput>(
      ReadTraceLine(std::string(R"({"type":"marker","key":"k","value":)") + GetParam().json + "}"));
  EXPECT_EQ(marker.value, GetParam().bytes);
}

// The pair d83d de00 is 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
// BytesThatAreUtf8 shows that the reader takes Base64 where the writer would use a string, so such
// a line does not come back as its own bytes. The names become test names and must be unique, of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, TraceTextMeaning,
                         testing::Values(Meaning{"RawUtf8", R"("café")", "caf\xC3\xA9"},
                                         Meaning{"EscapedCharacter", R"("caf\u00e9")", "caf\xC3\xA9"},
                                         Meaning{"EscapedUpperCase", R"("\u00C9")", "\xC3\x89"},
                                         // Written by earlier versions for the byte E9: now the character U+00E9.
                                         Meaning{"EarlierVersionsByteEscape", R"("\u00e9")", "\xC3\xA9"},
                                         Meaning{"EscapedControlsAndNul", R"("\u0000\u001b\n\t")",
                                                 std::string("\0\x1B\n\t", 4)},
                                         Meaning{"EscapedC1", R"("\u0085")", "\xC2\x85"},
                                         Meaning{"SurrogatePair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                                         Meaning{"HighestCodePoint", R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
                                         Meaning{"OtherEscapes", R"("\u0041\u0100\/\"\\")", "A\xC4\x80/\"\\"},
                                         Meaning{"EscapedBackslashThenU", R"("\\u00ff")", "\\u00ff"},
                                         Meaning{"SpacesAroundTokens", " \"spaced\" ", "spaced"},
                                         Meaning{"BytesNotUtf8", R"({"base64":"Y2Fm6Q=="})", "caf\xE9"},
                                         Meaning{"BytesEmpty", R"({ "base64" : "" })", ""},
                                         Meaning{"BytesThatAreUtf8", R"({"base64":"w6k="})", "\xC3\xA9"}),
                         [](const testing::TestParamInfo<Meaning>& info) { return info.param.name; });

// Keys have a fixed order and none may be unknown, repeated or, unless optional like "second",
// absent. The argument 2147483648 is one more than a 32-bit int holds. The "deep" value opens four
// brackets and closes three.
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
           "{\"type\":\"result\",\"call\":\"c\",\"value\":[[[[\"deep\"]]]}",
           "{\"type\":\"nothing\"}",
           "{\"type\":\"call\"}",
           "{\"type\":\"call\",\"name\":1}",
           "{\"type\":\"call\",\"name\":\"Initialize\",\"args\":{}}",
           "{\"name\":\"Initialize\",\"type\":\"call\"}",
       }) {
    EXPECT_THROW(ReadTraceLine(bad), TraceLineError) << bad;
    // Tried with both readers, since ReadTraceEntry also takes call lines and must be no laxer
    // about their form.
    EXPECT_THROW(ReadTraceEntry(bad), TraceLineError) << bad;
  }
  // The brackets balance and the line is otherwise well formed, so the depth of 100 is the only
  // reason to refuse it.
  std::string deep = "{\"type\":\"result\",\"call\":\"c\",\"value\":";
  for (int i = 0; i < 100; ++i) deep += '[';
  for (int i = 0; i < 100; ++i) deep += ']';
  EXPECT_THROW(ReadTraceLine(deep + "}"), TraceLineError);
}

// Values that are not JSON, or not a text: no guess at what they meant.
TEST(TraceLines, WhatIsNoTextIsRefused) {
  // In "6R==" the R is 010001, and its last four bits belong to no byte; they must be zero, as in
  // Q, 010000. In the "\n" case the JSON escape puts a line end after otherwise good Base64.
  for (const std::string value : {
           R"("\ud800")",                   // a lone high surrogate
           R"("\udc00")",                   // a lone low surrogate
           R"("\ud800\u0041")",             // a high surrogate before no low one
           "\"caf\xE9\"",                   // a byte that is not UTF-8
           "\"\xC0\xAF\"",                  // an overlong form
           R"("\x41")",                     // no such escape
           R"({"base64":"6Q="})",           // unpadded
           R"({"base64":"6R=="})",          // bits after the last byte
           R"({"base64":"6Q==\n"})",        // not Base64 alone
           R"({"base64":"6Q==","x":"y"})",  // a key besides
           R"({"base64":1})",
           R"({"bytes":"6Q=="})",
           "1",
       }) {
    EXPECT_THROW(ReadTraceLine(R"({"type":"marker","key":"k","value":)" + value + "}"), TraceLineError) << value;
  }
}

// For a case that is not refused, kind and offset are compared with nothing; the list fills them
// with K::Syntax and 0.
struct Bounds {
  const char* name;
  std::string json;
  JsonLimits limits;
  bool refused;
  JsonError::Kind kind;
  std::size_t offset;
};

// Nested(3) is "[[[]]]": the bracket that opens level n stands at offset n - 1, so level 65 is
// refused at offset 64.
std::string Nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

class JsonBounds : public testing::TestWithParam<Bounds> {};

TEST_P(JsonBounds, AreCheckedBeforeAnythingIsBuilt) {
  const Bounds& c = GetParam();
  // CheckJson and ReadJson must agree on whether a text is refused, for which kind of error and at
  // which offset. The cast to void gives both arms of the conditional the same type.
  for (const bool build : {false, true}) {
    try {
      build ? static_cast<void>(ReadJson(c.json, c.limits)) : CheckJson(c.json, c.limits);
      // Reached only when nothing was thrown, so a case that should be refused fails here.
      EXPECT_FALSE(c.refused) << c.json;
    } catch (const JsonError& error) {
      EXPECT_TRUE(c.refused) << c.json << ": " << error.what();
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      EXPECT_EQ(error.offset(), c.offset) << error.what();
    }
  }
}

const JsonLimits kDefault{};
// The second member refuses repeated keys and the third demands an object at the top, as the cases
// below show.
const JsonLimits kAnyKeys{kMaxJsonDepth, false, false};
const JsonLimits kObjectOnly{kMaxJsonDepth, true, true};
using K = JsonError::Kind;

// Offsets count bytes from 0. In RepeatedKey the inner "a" at 12 belongs to another object, so the
// error is at 19, where the outer one comes again. "[1" gives NotObject although it is never
// closed: an array is refused at its bracket. A scalar is read first, so "tru" is a Syntax error,
// while "1 x" is refused before its trailing text.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonBounds,
    testing::Values(Bounds{"DepthAtTheLimit", Nested(64), kDefault, false, K::Syntax, 0},
                    Bounds{"DepthPastTheLimit", Nested(65), kDefault, true, K::TooDeep, 64},
                    Bounds{"DepthOfALowerLimit", "{\"a\":[1]}", JsonLimits{1, true, false}, true, K::TooDeep, 5},
                    Bounds{"RepeatedKey", R"({"a":1,"b":{"a":2},"a":3})", kDefault, true, K::RepeatedKey, 19},
                    Bounds{"RepeatedKeyAllowed", R"({"a":1,"a":2})", kAnyKeys, false, K::Syntax, 0},
                    Bounds{"RepeatedKeyByItsMeaning", R"({"\u0061":1,"a":2})", kDefault, true, K::RepeatedKey, 12},
                    Bounds{"ArrayWhereAnObjectMustBe", "[1", kObjectOnly, true, K::NotObject, 0},
                    Bounds{"ScalarWhereAnObjectMustBe", "1 x", kObjectOnly, true, K::NotObject, 0},
                    Bounds{"SyntaxBeforeTheScalarEnds", "tru", kObjectOnly, true, K::Syntax, 0},
                    Bounds{"MissingValue", R"({"a":})", kDefault, true, K::Syntax, 5},
                    Bounds{"TextAfterTheValue", "{} {}", kDefault, true, K::Syntax, 3},
                    Bounds{"LeadingZero", "[01]", kDefault, true, K::Syntax, 3}),
    [](const testing::TestParamInfo<Bounds>& info) { return info.param.name; });

// The key is spelt once with an escape and once raw; the error must give the decoded key, not
// either spelling as written.
TEST(JsonBounds, RepeatedKeyIsNamed) {
  try {
    CheckJson(R"({"k\u00e9":1,"ké":2})");
    // Without this line a text that was accepted would pass the test in silence.
    ADD_FAILURE() << "taken";
  } catch (const JsonError& error) {
    EXPECT_EQ(error.key(), "k\xC3\xA9");
  }
}

struct ReadLine {
  LineReader::Status status;
  std::string line;
};

// Collects each line with its status up to End, which is not stored itself. The callback appends
// to `seen` without clearing it, so a second call with the same string adds to what the first one
// left.
std::vector<ReadLine> AllLines(const std::string& input, std::size_t maxBytes, bool stopAtNul, std::string* seen) {
  std::istringstream in(input);
  LineReader reader(in, maxBytes, stopAtNul, [&](const char* bytes, std::size_t size) { seen->append(bytes, size); });
  std::vector<ReadLine> lines;
  for (;;) {
    ReadLine read;
    read.status = reader.Next(read.line);
    if (read.status == LineReader::Status::End) return lines;
    lines.push_back(read);
    if (read.status != LineReader::Status::Line) {
      // A refused line may have bytes left before its line end; they are skipped so that the next
      // call to Next starts at the following line.
      EXPECT_TRUE(reader.SkipLine());
    }
  }
}

TEST(LineReader, RefusesALineAsSoonAsItPassesItsLimit) {
  using S = LineReader::Status;
  // A line that crosses the reader's 64 KiB pieces is whole or too long by its
  // length, not by where the pieces end.
  const std::string wide(70000, 'w');
  const std::string input =
      "a\n\nfive5\nsixsix\r\n" + wide + "\n" + std::string(5, 'x') + std::string(1, '\0') + "y\nend";
  std::string seen;
  // The limit equals the length of `wide`, so a line of exactly the limit must still be accepted.
  const auto lines = AllLines(input, wide.size(), true, &seen);
  // The carriage return stays part of the line. The line with the NUL gives the five bytes before
  // it, and the "y" after it is skipped. The last line needs no '\n'.
  const std::vector<std::pair<S, std::string>> expected = {{S::Line, "a"},        {S::Line, ""},   {S::Line, "five5"},
                                                           {S::Line, "sixsix\r"}, {S::Line, wide}, {S::Nul, "xxxxx"},
                                                           {S::Line, "end"}};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].status, expected[i].first) << i;
    EXPECT_EQ(lines[i].line, expected[i].second) << i;
  }
  // Skipped bytes and line ends must reach the callback as well, once and in order. This has to be
  // checked before the next call, which appends to the same string.
  EXPECT_EQ(seen, input);

  // With a limit of 5, "five5" just fits and "sixsix\r" has 7 bytes. As stopAtNul is off, the NUL
  // counts as an ordinary byte and its line, also 7 bytes, is TooLong instead of Nul.
  const auto shorter = AllLines(input, 5, false, &seen);
  std::vector<S> statuses;
  for (const auto& read : shorter) statuses.push_back(read.status);
  EXPECT_EQ(statuses, (std::vector<S>{S::Line, S::Line, S::Line, S::TooLong, S::TooLong, S::TooLong, S::Line}));
}

// What a terminal may obey, in a text form and in a JSON string: each
// range's first and last escaped, its neighbours kept.
struct Spelling {
  const char* name;
  std::string bytes;
  std::string printable;
  std::string json;  // JsonString, quotes left out
};

class TerminalRule : public testing::TestWithParam<Spelling> {};

// Both writers take the same bytes, so a character added to one rule and not to the other shows up
// here.
TEST_P(TerminalRule, EscapesWhatATerminalMayObey) {
  EXPECT_EQ(Printable(GetParam().bytes), GetParam().printable);
  EXPECT_EQ(JsonString(GetParam().bytes), "\"" + GetParam().json + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Characters, TerminalRule,
    testing::Values(Spelling{"Escape", "\x1B[2J", "\\x1b[2J", "\\u001b[2J"},
                    Spelling{"LineEndAndNul", std::string("\n\0", 2), "\\x0a\\x00", "\\n\\u0000"},
                    Spelling{"Del", "\x7F", "\\x7f", "\\u007f"},
                    Spelling{"C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f", "\\u0080\\u009f"},
                    Spelling{"NoBreakSpaceKept", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
                    Spelling{"SoftHyphen", "\xC2\xAD", "\\u00ad", "\\u00ad"},
                    Spelling{"ArabicLetterMark", "\xD8\x9B\xD8\x9C", "\xD8\x9B\\u061c", "\xD8\x9B\\u061c"},
                    Spelling{"ZeroWidthToRightToLeftMark", "\xE2\x80\x8A\xE2\x80\x8B\xE2\x80\x8F",
                             "\xE2\x80\x8A\\u200b\\u200f", "\xE2\x80\x8A\\u200b\\u200f"},
                    Spelling{"SeparatorsAndEmbeddings", "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xAE\xE2\x80\xAF",
                             "\xE2\x80\xA7\\u2028\\u202e\xE2\x80\xAF", "\xE2\x80\xA7\\u2028\\u202e\xE2\x80\xAF"},
                    Spelling{"Isolates", "\xE2\x81\xA4\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9",
                             "\\u2064\xE2\x81\xA5\\u2066\\u2069", "\\u2064\xE2\x81\xA5\\u2066\\u2069"},
                    Spelling{"ByteOrderMark", "\xEF\xBB\xBF", "\\ufeff", "\\ufeff"},
                    Spelling{"TagCharacters", "\xF3\xA0\x80\x81\xF3\xA0\x81\xBF\xF3\xA0\x82\x80",
                             "\\U000e0001\\U000e007f\xF3\xA0\x82\x80", "\\udb40\\udc01\\udb40\\udc7f\xF3\xA0\x82\x80"},
                    Spelling{"NotUtf8", "caf\xE9\xE2\x82", "caf\\xe9\\xe2\\x82", "caf\\u00e9\\u00e2\\u0082"},
                    Spelling{"BackslashAndQuote", "a\\\"\xC3\xA9", "a\\\\\"\xC3\xA9", "a\\\\\\\"\xC3\xA9"}),
    [](const testing::TestParamInfo<Spelling>& info) { return info.param.name; });

TEST(TerminalRule, MessagesKeepTheirEscapesAndQuotedTextsTheirQuotes) {
  // Unlike Printable, VisibleMessage does not double a backslash, so an escape already in the
  // message is not escaped twice.
  EXPECT_EQ(VisibleMessage("key \"a\\u001b\" \x1B\xE2\x80\xAE"), "key \"a\\u001b\" \\x1b\\u202e");
  EXPECT_EQ(Quoted("say \"\x1B\"\\"), "\"say \\\"\\x1b\\\"\\\\\"");
  // Another writer's JSON: the same value, nothing raw; white space and
  // escapes left as they are.
  EXPECT_EQ(JsonForTerminal("[\n\t\"\xE2\x80\xAE\\u0041\xC2\x85\xC3\xA9\", \"\x7F\"]"),
            "[\n\t\"\\u202e\\u0041\\u0085\xC3\xA9\", \"\\u007f\"]");
}

// The fixed seed gives the same bytes in each run. Lengths 0 to 39 cover the three remainders by
// 3, and so texts with no, one and two padding signs.
TEST(Base64, EveryByteStringHasOneTextThatReadsBack) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 40; ++length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() & 0xFF);
    const std::string text = Base64(bytes);
    EXPECT_EQ(FromBase64(text), bytes) << text;
  }
  // "AB==" and "AAB=" have bits set after their last byte; accepting them would give one byte
  // string two texts. Padding inside the text, white space and signs outside the alphabet are
  // refused too, not skipped.
  for (const char* bad : {"=", "A", "AA", "AAA", "AA=A", "A===", "AB==", "AAB=", "AA==AAAA", "AA AA", "AAA*"}) {
    EXPECT_FALSE(FromBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace VelmarkTrace
