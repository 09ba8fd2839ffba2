// The output catalogue: its value rules, the findings for broken outputs,
// the changes between versions, and its agreement with the header.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "StaticTables.h"
#include "VelmarkCatalog/Catalog.h"
#include "catalog/TraceCheck.h"

namespace {

using velmark_catalog::Catalog;
using velmark_catalog::Finding;
using velmark_catalog::KeepsRule;
using velmark_host::CheckTraceLine;

// ---- Value rules ----------------------------------------------------------------

struct RuleCase {
  // The name of the value rule, handed to KeepsRule as it stands.
  const char* type;
  // A std::string and not a C string, because some cases carry a NUL byte inside the text, which a
  // plain literal would cut off at "CU".
  std::string text;
  bool keeps;
};

class ValueRule : public ::testing::TestWithParam<RuleCase> {};

// Only the verdict is compared. The reason that KeepsRule puts in why is not checked, only printed
// when a case fails, so its wording can change freely.
TEST_P(ValueRule, AcceptsExactlyTheTextsTheModuleWrites) {
  std::string why;
  EXPECT_EQ(KeepsRule(GetParam().type, GetParam().text, why), GetParam().keeps)
      << GetParam().type << " \"" << GetParam().text << "\": " << why;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ValueRule,
    ::testing::Values(
        RuleCase{"integer", "-5", true}, RuleCase{"integer", "0", true}, RuleCase{"integer", "2147483647", true},
        RuleCase{"integer", "-2147483648", true}, RuleCase{"integer", "2147483648", false},
        RuleCase{"integer", "16,5", false}, RuleCase{"integer", "1e+05", false}, RuleCase{"integer", "12.0", false},
        RuleCase{"integer", "007", false}, RuleCase{"integer", "-0", false}, RuleCase{"integer", "+1", false},
        RuleCase{"integer", "", false}, RuleCase{"unsigned", "4294967295", true},
        RuleCase{"unsigned", "4294967296", false}, RuleCase{"unsigned", "-1", false},
        RuleCase{"uint64", "18446744073709551615", true}, RuleCase{"uint64", "18446744073709551616", false},
        // Float text: precision 12 of the float's value, in its shortest
        // form; the special values as the C library writes them.
        RuleCase{"float", "0.10000000149", true}, RuleCase{"float", "0.1", false}, RuleCase{"float", "16.5", true},
        RuleCase{"float", "16.50", false}, RuleCase{"float", "12", true}, RuleCase{"float", "12.0", false},
        RuleCase{"float", "9.99999974738e-06", true}, RuleCase{"float", "1e+05", false},
        RuleCase{"float", "100000", true}, RuleCase{"float", "999999995904", true},
        RuleCase{"float", "0.100000001490116", false}, RuleCase{"float", "16,5", false},
        RuleCase{"float", "-nan", true}, RuleCase{"float", "-inf", true}, RuleCase{"float", "NaN", false},
        // Double text: precision 17, not the shortest form.
        RuleCase{"double", "0.10000000000000001", true}, RuleCase{"double", "0.1", false},
        RuleCase{"double", "16.666666666666668", true}, RuleCase{"double", "2.5", true},
        RuleCase{"double", "8.5999999999999996", true}, RuleCase{"double", "8.6", false},
        RuleCase{"boolean", "true", true}, RuleCase{"boolean", "false", true}, RuleCase{"boolean", "yes", false},
        RuleCase{"boolean", "True", false}, RuleCase{"hostBoolean", "1", false}, RuleCase{"argument", "CUDA", true},
        RuleCase{"argument", "", true}, RuleCase{"argument", std::string("CU\0DA", 5), false},
        RuleCase{"hostText", std::string("CU\0DA", 5), true},
        RuleCase{"guid", "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62", true},
        RuleCase{"guid", "3f6a2d48-5b7e-4d21-9c84-0a1e7b3d5f62", true},
        RuleCase{"guid", "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F6", false},
        RuleCase{"guid", "3F6A2D48+5B7E-4D21-9C84-0A1E7B3D5F62", false}, RuleCase{"renderer", "Metal", true},
        RuleCase{"renderer", "00000000-0000-0000-0000-000000000001", true}, RuleCase{"renderer", "metal", false}));

// ---- Findings for broken trace lines --------------------------------------------

std::vector<std::string> Ids(const std::vector<Finding>& findings) {
  // Order and repeats are kept, so a comparison of these lists checks how many findings there are
  // and in which sequence, not just which kinds occur.
  std::vector<std::string> ids;
  for (const Finding& finding : findings) ids.push_back(finding.id);
  return ids;
}

struct BrokenLine {
  // Becomes the last part of the test's name through the lambda at the end of the instantiation,
  // so it must be unique in the suite and hold only characters that GoogleTest accepts in a name.
  const char* name;
  std::string line;
  // The ids expected, in the order in which the check reports them; an empty list means that the
  // line is clean.
  std::vector<std::string> ids;
};

// The start of an event line, up to the opening bracket of its items. A case adds its own first
// items, ending in a comma, and then kRestOfKernelEvent, so that the cases differ only in the
// items under test.
const std::string kKernelEvent =
    R"({"type":"event","domain":"APP","category":"Module","kind":"complete","eventName":"load-gpu-kernels-all","policy":0,"items":[)";
// The last two items, which are correct in each case that uses them, and the brackets that close
// the array and the object opened by kKernelEvent.
const std::string kRestOfKernelEvent =
    R"({"group":"mox","key":"gpu_device_framework","value":"CUDA","privacy":0},{"group":"mox","key":"gpu_device_index","value":"0","privacy":0}]})";

class BrokenTraceLine : public ::testing::TestWithParam<BrokenLine> {};

// The raw line goes through the whole path, from reading the JSON to comparing with the embedded
// catalogue. That is why malformed lines and wrong values can share one table.
TEST_P(BrokenTraceLine, GivesItsFindings) {
  EXPECT_EQ(Ids(CheckTraceLine(Catalog::Embedded(), GetParam().line).findings), GetParam().ids) << GetParam().line;
}

// An item is known by its group and key together: "count" under "mox" is both an unexpected item
// and leaves event/count missing. In the doubled case the first count has privacy 2, an undefined
// value, and the second is unexpected. The form of a line is strict too: repeated, unknown or
// reordered keys make it malformed. The nesting limit counts the outer object: 63 arrays inside it
// make 64 levels and pass, 64 arrays make 65 and fail.
INSTANTIATE_TEST_SUITE_P(
    Lines, BrokenTraceLine,
    ::testing::Values(
        BrokenLine{
            "Clean",
            kKernelEvent +
                R"({"group":"mox","key":"event_duration_ms","value":"250.5","privacy":0},{"group":"event","key":"count","value":"42","privacy":0},)" +
                kRestOfKernelEvent,
            {}},
        BrokenLine{
            "UnknownEvent",
            R"({"type":"event","domain":"APP","category":"Module","kind":"info","eventName":"load-gpu-kernels-all","policy":0,"items":[]})",
            {"unknown_output"}},
        BrokenLine{
            "IntegerWithComma",
            kKernelEvent +
                R"({"group":"mox","key":"event_duration_ms","value":"250.5","privacy":0},{"group":"event","key":"count","value":"16,5","privacy":0},)" +
                kRestOfKernelEvent,
            {"type_mismatch"}},
        BrokenLine{
            "ItemsSwapped",
            kKernelEvent +
                R"({"group":"event","key":"count","value":"42","privacy":0},{"group":"mox","key":"event_duration_ms","value":"250.5","privacy":0},)" +
                kRestOfKernelEvent,
            {"item_order"}},
        BrokenLine{
            "ItemMissingAndOneInItsGroupOfAnother",
            kKernelEvent +
                R"({"group":"mox","key":"event_duration_ms","value":"250.5","privacy":0},{"group":"mox","key":"count","value":"42","privacy":0},)" +
                kRestOfKernelEvent,
            {"unexpected_item", "missing_item"}},
        BrokenLine{
            "ItemTwiceAndPrivacy",
            kKernelEvent +
                R"({"group":"mox","key":"event_duration_ms","value":"250.5","privacy":0},{"group":"event","key":"count","value":"42","privacy":2},{"group":"event","key":"count","value":"42","privacy":0},)" +
                kRestOfKernelEvent,
            {"undefined_value", "unexpected_item"}},
        BrokenLine{
            "GroupPairMissing",
            R"({"type":"group","area":"GPUConfiguration","group":"display_profile","pairs":[{"key":"EDRSupported","value":"true"}]})",
            {"missing_item"}},
        BrokenLine{
            "GroupBooleanAsWord",
            R"({"type":"group","area":"GPUConfiguration","group":"display_profile","pairs":[{"key":"EDRSupported","value":"yes"},{"key":"EDREnabled","value":"false"}]})",
            {"type_mismatch"}},
        BrokenLine{
            "EventGroupDetail",
            R"({"type":"group","area":"Project","event":"RendererChanged","group":"project_renderer_changed","detail":"x","pairs":[{"key":"OldRenderer","value":"3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62"},{"key":"NewRenderer","value":"CUDA"}]})",
            {"undefined_value", "type_mismatch"}},
        BrokenLine{
            "RecordLiteral",
            R"({"type":"record","area":"SystemConfiguration","name":"RemoteSession","value":"false","detail":""})",
            {"undefined_value"}},
        BrokenLine{"UnknownRecord",
                   R"({"type":"record","area":"GPUConfiguration","name":"NumGPUs","value":"1","detail":""})",
                   {"unknown_output"}},
        BrokenLine{
            "MarkerWithoutItsSecondText", R"({"type":"marker","key":"gpu-env","value":"hybrid"})", {"missing_item"}},
        BrokenLine{"MarkerWithASecondText",
                   R"({"type":"marker","key":"gpu-renderer","value":"CUDA","second":"x"})",
                   {"unexpected_item", "undefined_value"}},
        BrokenLine{"UnknownActivity", R"({"type":"activity","action":"begin","name":"VX::Load"})", {"unknown_output"}},
        BrokenLine{"TaskArgument", R"({"type":"task","executor":"cpu-bound","arg":0})", {"undefined_value"}},
        BrokenLine{"AnswerOfACall", R"({"type":"result","call":"GetSessionLoggingValue","value":null})", {}},
        BrokenLine{"NotJson", "{\"type\":", {"malformed_line"}},
        BrokenLine{"NoOutputType", R"({"type":"note"})", {"malformed_line"}},
        BrokenLine{"FieldOfTheWrongType", R"({"type":"task","executor":"cpu-bound","arg":"500"})", {"malformed_line"}},
        BrokenLine{"RepeatedKey", R"({"type":"task","executor":"cpu-bound","arg":500,"arg":500})", {"malformed_line"}},
        BrokenLine{"UnknownKey", R"({"type":"task","executor":"cpu-bound","arg":500,"note":""})", {"malformed_line"}},
        BrokenLine{"KeysOutOfOrder", R"({"type":"task","arg":500,"executor":"cpu-bound"})", {"malformed_line"}},
        BrokenLine{"TypeNotFirst", R"({"executor":"cpu-bound","type":"task","arg":500})", {"malformed_line"}},
        BrokenLine{"NestedToTheLimit",
                   R"({"type":"result","call":"x","value":)" + std::string(63, '[') + std::string(63, ']') + "}",
                   {}},
        BrokenLine{"NestedTooDeep",
                   R"({"type":"result","call":"x","value":)" + std::string(64, '[') + std::string(64, ']') + "}",
                   {"malformed_line"}}),
    [](const ::testing::TestParamInfo<BrokenLine>& info) { return std::string(info.param.name); });

// A group record cut short by a throwing host service passes only when asked.
TEST(CutShortGroup, PassesOnlyAsAPrefixWhenAccepted) {
  // Built directly as an output and not read from a trace line, since the acceptance of cut-short
  // groups is an option of Check.
  moxcore::host::GroupOutput group;
  group.area = "GPUConfiguration";
  group.group = "display_device";
  group.pairs = {{"framework", "DirectX"}};
  velmark_catalog::CheckOptions accept;
  accept.acceptCutShortGroups = true;
  // "framework" is the first of the group's pairs, so this one pair is what remains when writing
  // stops after it.
  EXPECT_EQ(Ids(velmark_catalog::Check(Catalog::Embedded(), group, nullptr, accept)), std::vector<std::string>{});
  // Without the option the same output counts as incomplete: each of the three pairs after
  // "framework" is reported.
  EXPECT_EQ(Ids(velmark_catalog::Check(Catalog::Embedded(), group)),
            (std::vector<std::string>{"missing_item", "missing_item", "missing_item"}));
  // The same number of pairs, but not from the start. Stopping early cannot give "width" without
  // "framework", so the option must not excuse it and the three absent pairs are reported again.
  group.pairs = {{"width", "800"}};
  EXPECT_EQ(Ids(velmark_catalog::Check(Catalog::Embedded(), group, nullptr, accept)),
            (std::vector<std::string>{"missing_item", "missing_item", "missing_item"}));
}

// ---- Order within a call -----------------------------------------------------------

// An output out of place: its position in its call, and that of the earlier
// output of the call that the catalogue puts after it.
struct Misplaced {
  // All three count from zero. The positions at and partner are within the call, not in the whole
  // trace.
  std::size_t call, at, partner;
  bool operator==(const Misplaced& other) const {
    return call == other.call && at == other.at && partner == other.partner;
  }
  // Lets GoogleTest print a readable list when the comparison of two vectors fails.
  friend std::ostream& operator<<(std::ostream& out, const Misplaced& m) {
    return out << "{call " << m.call << ", output " << m.at << " after output " << m.partner << "}";
  }
};

struct OrderCase {
  const char* name;
  std::vector<std::vector<std::string>> calls;  // the outputs of each call, in trace order
  // Expected in the order in which the later output of each pair turns up.
  std::vector<Misplaced> misplaced;
};

class CallOrderOf : public ::testing::TestWithParam<OrderCase> {};

// Replays the calls of a case through one CallOrder and turns each finding back into positions, so
// that the tables can state their expectations without line numbers.
TEST_P(CallOrderOf, FlagsOnlyAnOrderNoCallMakes) {
  velmark_catalog::CallOrder order(Catalog::Embedded());
  std::vector<Misplaced> misplaced;
  // Runs on over all calls of the case, as line numbers do in a trace file; only NewCall marks
  // where a call begins.
  std::size_t line = 0;
  for (std::size_t call = 0; call < GetParam().calls.size(); ++call) {
    // Must come before the outputs of each call, the first included. Without it, outputs of the
    // previous call would still count as earlier ones, and OneHalfInEachCall would report its
    // event.
    order.NewCall();
    const std::size_t first = line + 1;
    for (std::size_t at = 0; at < GetParam().calls[call].size(); ++at) {
      const std::string& output = GetParam().calls[call][at];
      // The line is counted even when the output is unknown to the catalogue or empty, which keeps
      // positions and lines in step.
      const auto finding = order.Next(output, ++line);
      if (!finding) continue;
      EXPECT_EQ(finding->id, "placement_order");
      EXPECT_EQ(finding->output, output);
      // The message names the line of the earlier output.
      const auto of = finding->message.find(" of line ");
      // Stops here because the number below can't be read without the phrase. CallOrder leaves the
      // number out once a call has more waiting outputs than it keeps lines for, so the cases of
      // this table must stay short.
      ASSERT_NE(of, std::string::npos) << finding->message;
      // The phrase " of line " is 9 characters long, and stoul stops at the first character after
      // the digits, so the rest of the message does no harm.
      const std::size_t partnerLine = std::stoul(finding->message.substr(of + 9));
      misplaced.push_back({call, at, partnerLine - first});
    }
  }
  EXPECT_EQ(misplaced, GetParam().misplaced);
}

// These are catalogue ids: the kind of output, a colon, then its naming fields joined by slashes.
// Events use domain, category, kind and event name; records use area and name; groups use area and
// group; an eventgroup has its event between the two. The spelling must match the catalogue
// exactly, because an unknown id passes through CallOrder without a finding.
const std::string kBlitEvent = "event:OPERATIONAL/Performance/info/aggregated-blit-performance";
const std::string kBlitRecord = "group:GPUConfiguration/frame_blit_time";
const std::string kDeviceRecord = "group:GPUConfiguration/gpu_device";
const std::string kDeviceEvent = "event:APP/Hardware/info/gpu-logical-device";
const std::string kPhysicalEvent = "event:APP/Hardware/info/gpu-physical-device";
const std::string kPhysicalRecord = "group:GPUConfiguration/physical_gpu_device";
const std::string kPhysicalCount = "record:GPUConfiguration/NumPhysicalDevices";
const std::string kRendererRecord = "record:ProjectCreated/AcceleratedRendererID";
const std::string kRendererChange = "eventgroup:Project/RendererChanged/project_renderer_changed";
const std::string kRendererEvent = "event:PROJECTS/Settings/set/project-renderer";

// Pairs are matched one to one, oldest first: for record, record, event, event the third output
// points to the first and the fourth to the second. A pair already in order is used up, so in
// SecondPairOfOneCallReversed the last event is matched with the record at 2, not the one at 1.
// One half without the other is no finding. An output with two possible predecessors may follow
// either, and unrelated or unknown outputs in between change nothing but the positions.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallOrderOf,
    ::testing::Values(
        OrderCase{"OneFlushInOrder", {{kBlitEvent, kBlitRecord}}, {}},
        OrderCase{"RecordBeforeItsEvent", {{kBlitRecord, kBlitEvent}}, {{0, 1, 0}}},
        // The switch off, then the group refused: each call emits one half.
        OrderCase{"OneHalfInEachCall", {{kBlitRecord}, {kBlitEvent}}, {}},
        OrderCase{"OneHalfInEachDeviceCall", {{kDeviceEvent}, {kDeviceRecord}}, {}},
        OrderCase{
            "PairsOfOneCall", {{kPhysicalEvent, kPhysicalRecord, kPhysicalEvent, kPhysicalRecord, kPhysicalCount}}, {}},
        OrderCase{"PairsOfOneCallInterleaved",
                  {{kPhysicalEvent, kPhysicalEvent, kPhysicalRecord, kPhysicalRecord, kPhysicalCount}},
                  {}},
        OrderCase{"HalvesOfOneCall", {{kPhysicalRecord, kPhysicalRecord, kPhysicalCount}}, {}},
        OrderCase{"SecondPairOfOneCallReversed",
                  {{kPhysicalEvent, kPhysicalRecord, kPhysicalRecord, kPhysicalEvent}},
                  {{0, 3, 2}}},
        OrderCase{"TwoPairsReversed", {{kBlitRecord, kBlitRecord, kBlitEvent, kBlitEvent}}, {{0, 2, 0}, {0, 3, 1}}},
        OrderCase{"EitherEarlierOutput", {{kRendererRecord, kRendererEvent}, {kRendererChange, kRendererEvent}}, {}},
        OrderCase{"EventBeforeEitherEarlierOutput", {{kRendererEvent, kRendererChange}}, {{0, 1, 0}}},
        OrderCase{
            "OthersBetween", {{kBlitRecord, "marker:gpu-env", "event:X/Y/Z/unknown", "", kBlitEvent}}, {{0, 4, 0}}},
        OrderCase{"UnrelatedOutputs", {{kDeviceEvent, kBlitRecord, "marker:gpu-env", kPhysicalCount}}, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// The lines of waiting outputs are kept up to a bound; every misplaced
// output is still found beyond it.
TEST(CallOrder, FindsEveryMisplacedOutputOfALongCall) {
  velmark_catalog::CallOrder order(Catalog::Embedded());
  order.NewCall();
  constexpr std::size_t kOutputs = 1000;
  std::size_t line = 0;
  // Nothing precedes the first record, and records don't conflict with one another, so none of
  // them gives a finding; they only wait for their events.
  for (std::size_t i = 0; i < kOutputs; ++i) EXPECT_FALSE(order.Next(kBlitRecord, ++line));
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < kOutputs; ++i) {
    // Each event uses up one waiting record, so 1000 events must give 1000 findings, although the
    // line numbers of only some records are kept.
    if (auto finding = order.Next(kBlitEvent, ++line)) messages.push_back(finding->message);
  }
  // An assertion, because front and back below need a list that is not empty.
  ASSERT_EQ(messages.size(), kOutputs);
  // The oldest waiting record is matched first, and its line is still known.
  EXPECT_NE(messages.front().find(" of line 1 in the same call"), std::string::npos) << messages.front();
  // The record matched last was beyond the bound when it came, so the message says that it was
  // earlier but can't say where.
  EXPECT_NE(messages.back().find(" of an earlier line in the same call"), std::string::npos) << messages.back();
  // A new call forgets the waiting ones.
  order.NewCall();
  EXPECT_FALSE(order.Next(kBlitRecord, ++line));
  order.NewCall();
  // Record and then event is the very sequence that was reported above; split over two calls it
  // must pass.
  EXPECT_FALSE(order.Next(kBlitEvent, ++line));
}

// ---- The catalogue itself --------------------------------------------------------

// Each output's example is a real trace line of that output, clean, and
// together they cover every output.
TEST(CatalogueExamples, AreCleanLinesOfTheirOwnOutput) {
  // The examples are taken from the catalogue's own text, while the check below uses the parsed
  // catalogue.
  const nlohmann::json document = nlohmann::json::parse(Catalog::EmbeddedText());
  velmark_catalog::Coverage coverage;
  for (const nlohmann::json& output : document.at("outputs")) {
    const std::string example = output.at("example").get<std::string>();
    // A fresh one for each example, so that an example which covers nothing can't hide behind
    // those before it.
    velmark_catalog::Coverage own;
    EXPECT_EQ(Ids(CheckTraceLine(Catalog::Embedded(), example, &own).findings), std::vector<std::string>{}) << example;
    // An empty list of findings alone doesn't show that the line counted towards an output; this
    // does.
    EXPECT_FALSE(own.Seen().empty()) << example;
    for (const std::string& entry : own.Seen()) coverage.Note(entry);
  }
  // Goes over the parsed outputs, so a new output whose example line is really that of another one
  // is noticed here by its missing id.
  for (const velmark_catalog::CatalogOutput& output : Catalog::Embedded().Outputs()) {
    EXPECT_EQ(coverage.Seen().count(output.id), 1u) << "no example line of " << output.id;
  }
}

// The frame-rate bands and the interop outcomes, which the report reads from
// the catalogue, are the same in the record and the event that carry them:
// each count of one has its partner, in the same order, with the same band,
// outcome and failure flag; a record's outcome pair is keyed by the outcome.
TEST(CatalogueAggregates, RecordAndEventNameTheSameBandsAndOutcomes) {
  // The ASSERT macros need a function that returns void, so a missing output is only noted here
  // and returned as null. The ASSERT_TRUE below stops the test before the pointer is used.
  const auto output = [](const char* id) {
    const auto* found = Catalog::Embedded().Find(id);
    EXPECT_NE(found, nullptr) << id;
    return found;
  };
  // Collects the bands or the outcomes of an output in item order. Items without such a tag are
  // left out, and " failure" is joined to the tag so that one comparison of strings covers the
  // flag as well.
  const auto tagged = [](const velmark_catalog::CatalogOutput* o, bool band) {
    std::vector<std::string> tags;
    for (const auto& item : o->items) {
      const std::string& tag = band ? item.band : item.outcome;
      if (!tag.empty()) tags.push_back(tag + (item.failure ? " failure" : ""));
    }
    return tags;
  };
  const auto* blitRecord = output("group:GPUConfiguration/frame_blit_time");
  const auto* blitEvent = output("event:OPERATIONAL/Performance/info/aggregated-blit-performance");
  const auto* interopRecord = output("group:GPUConfiguration/display_renderer_interop");
  const auto* interopEvent = output("event:OPERATIONAL/Performance/info/aggregated-display-renderer-interaction");
  ASSERT_TRUE(blitRecord && blitEvent && interopRecord && interopEvent);
  // The sizes are checked first because two empty lists would also be equal, and the test would
  // then prove nothing.
  EXPECT_EQ(tagged(blitRecord, true).size(), 10u);
  EXPECT_EQ(tagged(blitRecord, true), tagged(blitEvent, true));
  EXPECT_EQ(tagged(interopRecord, false).size(), 6u);
  EXPECT_EQ(tagged(interopRecord, false), tagged(interopEvent, false));
  std::size_t failures = 0;
  for (const auto& item : interopRecord->items) {
    if (!item.outcome.empty()) {
      EXPECT_EQ(item.key, item.outcome);
    }
    // Counts over all items, with or without an outcome. The two bounds below demand that the flag
    // tells outcomes apart: some of the six are failures, but not all.
    failures += item.failure ? 1 : 0;
  }
  EXPECT_GT(failures, 0u);
  EXPECT_LT(failures, 6u);
}

// The band limits of the catalogue are the module's (StaticTables.h), exactly:
// band i runs from the frame time of the band before it (0 for the first) to
// that of rate i, and from rate i up to the rate before it (0: open). The
// keys the record and the event give each band are spelled from them.
TEST(CatalogueAggregates, BandLimitsAreTheModules) {
  namespace module = Velmark::detail;
  const auto* record = Catalog::Embedded().Find("group:GPUConfiguration/frame_blit_time");
  const auto* event = Catalog::Embedded().Find("event:OPERATIONAL/Performance/info/aggregated-blit-performance");
  // Both pointers are used without a further check from here on.
  ASSERT_TRUE(record && event);
  // Besides proving that the items are exactly the bands, the two size checks keep the indexing by
  // band below within both lists.
  ASSERT_EQ(record->items.size(), module::kFrameBlitBands);
  ASSERT_EQ(event->items.size(), module::kFrameBlitBands);
  // The record's keys hold the frame times with two decimals, so a limit of zero is spelled
  // "0.00".
  const auto twoDecimals = [](double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return std::string(text);
  };
  for (std::size_t band = 0; band < module::kFrameBlitBands; ++band) {
    const int fromFps = module::kFrameBlitRates[band];
    // The first band has no band before it. The test for zero also keeps band - 1 from wrapping
    // round, since band is unsigned.
    const int toFps = band == 0 ? 0 : module::kFrameBlitRates[band - 1];
    const double fromMs = band == 0 ? 0.0 : module::kFrameBlitLimits[band - 1];
    const double toMs = module::kFrameBlitLimits[band];
    // The same four limits are demanded of the record's item and of the event's item, so the two
    // can't drift apart.
    for (const auto* item : {&record->items[band], &event->items[band]}) {
      SCOPED_TRACE(item->id);
      EXPECT_EQ(item->limits.fromFps, fromFps);
      EXPECT_EQ(item->limits.toFps, toFps);
      // Compared as exact doubles, not within a tolerance: the catalogue must spell the limits
      // with enough digits to read back as the module's values. A limit rounded to two decimals,
      // as in the key, would not do unless the module's value is that number.
      EXPECT_EQ(item->limits.fromMs, fromMs);
      EXPECT_EQ(item->limits.toMs, toMs);
    }
    // The first band's key therefore starts with "0.00___", followed by its upper limit.
    EXPECT_EQ(record->items[band].key, twoDecimals(fromMs) + "___" + twoDecimals(toMs));
    // The lower rate comes first. For the first band, whose upper rate is 0, the word "above"
    // takes the place of the second number.
    EXPECT_EQ(event->items[band].key, "display_blit_" + std::to_string(fromFps) + "_" +
                                          (toFps == 0 ? std::string("above") : std::to_string(toFps)) + "_fps_count");
  }
}

// The module's interop outcomes and group names are the catalogue's: outcome
// by outcome, in the order of their values, the record's and the event's
// keys; the groups are the aggregates, in the catalogue's order.
TEST(CatalogueAggregates, OutcomesAndGroupsAreTheModules) {
  namespace module = Velmark::detail;
  // Gives pointers to the catalogue's own items, not copies. An output that isn't found gives an
  // empty list, which the size assertions below turn into a stop before any item is indexed.
  const auto outcomeItems = [](const char* id) {
    std::vector<const velmark_catalog::CatalogItem*> items;
    const auto* described = Catalog::Embedded().Find(id);
    EXPECT_NE(described, nullptr) << id;
    if (described == nullptr) return items;
    for (const auto& item : described->items) {
      if (!item.outcome.empty()) items.push_back(&item);
    }
    return items;
  };
  const auto record = outcomeItems("group:GPUConfiguration/display_renderer_interop");
  const auto event = outcomeItems("event:OPERATIONAL/Performance/info/aggregated-display-renderer-interaction");
  // The list holds only items with an outcome, so other items may stand among them in the
  // catalogue without shifting the index into the module's table.
  ASSERT_EQ(record.size(), module::kInteropOutcomes);
  ASSERT_EQ(event.size(), module::kInteropOutcomes);
  for (std::size_t value = 0; value < module::kInteropOutcomes; ++value) {
    const module::InteropOutcome& outcome = module::kInteropOutcomeTable[value];
    // Adds the outcome's key to a failure message, which would otherwise show only a loop with no
    // hint of which entry differs.
    SCOPED_TRACE(outcome.recordKey);
    EXPECT_EQ(record[value]->outcome, outcome.recordKey);
    EXPECT_EQ(record[value]->key, outcome.recordKey);
    EXPECT_EQ(event[value]->group, "mox");
    EXPECT_EQ(event[value]->key, outcome.eventKey);
  }

  std::vector<std::string> aggregates;
  const nlohmann::json document = nlohmann::json::parse(Catalog::EmbeddedText());
  for (const nlohmann::json& aggregate : document.at("aggregates")) {
    aggregates.push_back(aggregate.at("name").get<std::string>());
  }
  // Compared as lists, so the order of the aggregates counts as well as their names.
  EXPECT_EQ(aggregates,
            (std::vector<std::string>{module::kFrameBlitGroup, module::kInteropGroup, module::kSessionGroup}));
}

// Ties the two version strings together: raising one without the other fails here.
TEST(CatalogueVersion, BelongsToThisModuleVersion) {
  EXPECT_EQ(Catalog::Embedded().ModuleVersion(), VELMARK_PROJECT_VERSION);
}

// Reads the whole file unchanged; binary mode keeps line ends as they are. A file that can't be
// opened is reported and gives an empty text, and the caller then fails to find its declarations.
std::string ReadSource(const char* path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every function of the catalogue is declared in the header with the same
// parameters in the same order, and every exported function is catalogued.
TEST(CatalogueFunctions, MatchTheHeaderDeclarations) {
  const std::string header = ReadSource(VELMARK_HEADER);
  const nlohmann::json document = nlohmann::json::parse(Catalog::EmbeddedText());
  std::vector<std::string> catalogued;
  for (const nlohmann::json& function : document.at("functions")) {
    std::string name = function.at("name").get<std::string>();
    catalogued.push_back(name);
    // The catalogue names a member with its class, but the header declares it by its bare name.
    // Only the part after the last "::" is searched for.
    const std::size_t scope = name.rfind("::");
    if (scope != std::string::npos) name = name.substr(scope + 2);
    // The class [^;(] keeps the match inside one declaration, from VELMARK_API to the name, over
    // several lines if need be. The word boundary keeps a name from matching the tail of a longer
    // one. The closing parenthesis must be followed directly by the semicolon, so a declaration
    // with a qualifier there would not be found. Among overloads the first one that fits is taken.
    const std::regex declaration("VELMARK_API [^;(]*\\b" + name + "\\(([^)]*)\\);");
    std::smatch match;
    // Ends the test at the first missing declaration, because the match read below would hold no
    // parameter list.
    ASSERT_TRUE(std::regex_search(header, match, declaration)) << name << " is not declared";
    std::vector<std::string> declared;
    const std::string list = match[1].str();
    // The name of a parameter is the identifier right before a comma or the end of the list:
    // "const char* name, int index" gives "name" and "index". An empty list gives none.
    const std::regex parameter("([A-Za-z_][A-Za-z0-9_]*)\\s*(,|$)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), parameter); it != std::sregex_iterator(); ++it) {
      declared.push_back((*it)[1].str());
    }
    std::vector<std::string> listed;
    for (const nlohmann::json& p : function.at("parameters")) listed.push_back(p.at("name").get<std::string>());
    // Compares names, number and order of the parameters; their types play no part.
    EXPECT_EQ(declared, listed) << name;
  }
  // The opposite direction: takes the word directly before the first parenthesis after each
  // VELMARK_API and looks for it in the catalogue.
  const std::regex exported("VELMARK_API [^;(]*?\\b([A-Za-z0-9_]+)\\(");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), exported); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].str();
    bool found = false;
    // An exported member may be listed under its class. Accumulator is the only class allowed for,
    // so exported members of another class would need their prefix added here.
    for (const std::string& c : catalogued) found = found || c == name || c == "Accumulator::" + name;
    EXPECT_TRUE(found) << name << " is exported but not catalogued";
  }
}

// ---- Changes between versions ----------------------------------------------------

struct Edit {
  const char* name;
  // Changes the document in place; the test hands it a copy of the embedded catalogue.
  std::function<void(nlohmann::json&)> apply;
  // Both counts are exact, so a change reported twice, or under the wrong class, fails as well.
  int breaking;
  int additive;
};

// Events are found by their event name and markers by their key; a field that an output lacks
// reads as empty. The first match is returned as a reference into the document, so edits reach it.
// A name that matches nothing throws, so that a case can't pass by editing nothing.
nlohmann::json& OutputNamed(nlohmann::json& document, const std::string& eventName) {
  for (nlohmann::json& output : document.at("outputs")) {
    if (output.value("eventName", "") == eventName || output.value("key", "") == eventName) return output;
  }
  throw std::runtime_error(eventName);
}

// Groups have neither of the names that OutputNamed looks for, so they are found by their kind and
// group name.
nlohmann::json& GroupNamed(nlohmann::json& document, const std::string& group) {
  for (nlohmann::json& output : document.at("outputs")) {
    if (output.value("output", "") == "group" && output.value("group", "") == group) return output;
  }
  throw std::runtime_error(group);
}

// Points the functions' lists at a renamed output, or drops a removed one.
void Retarget(nlohmann::json& document, const std::string& from, const std::string& to) {
  // The functions refer to outputs by id, and Catalog::Parse refuses a catalogue whose function
  // names an output that isn't there. An edit that renames or removes an output must therefore
  // call this too, or the result is no valid catalogue to compare.
  for (nlohmann::json& function : document.at("functions")) {
    nlohmann::json kept = nlohmann::json::array();
    // A copy, so the id can be replaced without touching the list being read. The other fields of
    // the entry and the order of the list are kept.
    for (nlohmann::json emit : function.at("emits")) {
      if (emit.at("output") == from) {
        if (to.empty()) continue;
        emit["output"] = to;
      }
      kept.push_back(emit);
    }
    function["emits"] = kept;
  }
}

class CatalogueChange : public ::testing::TestWithParam<Edit> {};

// Diff is given both catalogues as text, each dumped the same way, so the only difference between
// them is the edit.
TEST_P(CatalogueChange, IsClassified) {
  const nlohmann::json before = nlohmann::json::parse(Catalog::EmbeddedText());
  nlohmann::json after = before;
  GetParam().apply(after);
  int breaking = 0;
  int additive = 0;
  std::string listed;
  for (const velmark_catalog::Change& change : velmark_catalog::Diff(before.dump(), after.dump())) {
    (change.breaking ? breaking : additive) += 1;
    listed += change.entry + ": " + change.what + "\n";
  }
  EXPECT_EQ(breaking, GetParam().breaking) << listed;
  EXPECT_EQ(additive, GetParam().additive) << listed;
}

// A rename counts as one removal and one addition, hence 1 and 1. Position matters to readers:
// swapping two items breaks both, an item added in front breaks two existing ones beside being an
// addition, and one added at the end is only an addition. Gaining a literal value is additive,
// losing one is breaking. A description, whether of an output or of its metric, changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Edits, CatalogueChange,
    ::testing::Values(
        Edit{"DescriptionOnly", [](nlohmann::json& c) { OutputNamed(c, "gpu-benchmark")["description"] = "x"; }, 0, 0},
        Edit{"OutputRemoved",
             [](nlohmann::json& c) {
               // Depends on the catalogue ending with task:pre-termination, the id dropped from
               // the functions below. If another output is added at the end, the two lines no
               // longer speak of the same one.
               c["outputs"].erase(c["outputs"].size() - 1);  // the last task
               Retarget(c, "task:pre-termination", "");
             },
             1, 0},
        Edit{"OutputAdded",
             [](nlohmann::json& c) {
               // A braced list made up of pairs that start with a string becomes a JSON object, so
               // this adds one output with a nested value object.
               c["outputs"].push_back({{"output", "marker"},
                                       {"key", "gpu-new"},
                                       {"form", "one-text"},
                                       {"value", {{"key", "value"}, {"type", "argument"}}}});
             },
             0, 1},
        Edit{"EventRenamed",
             [](nlohmann::json& c) {
               // The event name is the last part of the id, so the id changes with it and the
               // functions must follow.
               OutputNamed(c, "tdr-recovery")["eventName"] = "tdr-recovered";
               Retarget(c, "event:OPERATIONAL/Performance/success/tdr-recovery",
                        "event:OPERATIONAL/Performance/success/tdr-recovered");
             },
             1, 1},
        Edit{"ItemKeyRenamed",
             [](nlohmann::json& c) { OutputNamed(c, "gpu-kernel-call")["items"][1]["key"] = "kernel_rank"; }, 1, 1},
        Edit{"ItemTypeChanged",
             [](nlohmann::json& c) { OutputNamed(c, "gpu-kernel-call")["items"][1]["type"] = "unsigned"; }, 1, 0},
        Edit{"ItemUnitChanged",
             [](nlohmann::json& c) { OutputNamed(c, "load-gpu-kernels-all")["items"][0]["unit"] = "us"; }, 1, 0},
        Edit{"ItemsSwapped",
             [](nlohmann::json& c) {
               // The reference matters: a plain auto would copy the array, and the swap would
               // never reach the document.
               auto& items = OutputNamed(c, "gpu-kernel-call")["items"];
               std::swap(items[2], items[3]);
             },
             2, 0},
        Edit{"ItemAddedAtTheEnd",
             [](nlohmann::json& c) {
               OutputNamed(c, "gpu-kernel-call")["items"].push_back(
                   {{"group", "mox"}, {"key", "gpu_kernel_size"}, {"type", "uint64"}});
             },
             0, 1},
        Edit{"ItemAddedInFront",
             [](nlohmann::json& c) {
               // The item is spelled as an explicit object because insert also takes a braced
               // list, whose elements it would insert one by one.
               auto& items = OutputNamed(c, "display-profile")["items"];
               items.insert(items.begin(),
                            nlohmann::json::object({{"group", "mox"}, {"key", "display_hdr"}, {"type", "boolean"}}));
             },
             2, 1},
        Edit{"GateChanged", [](nlohmann::json& c) { OutputNamed(c, "monitor-detected")["gated"] = true; }, 1, 0},
        Edit{"PlacementChanged",
             [](nlohmann::json& c) { OutputNamed(c, "display-device")["placement"] = "independent"; }, 1, 0},
        Edit{"LiteralValueAdded",
             [](nlohmann::json& c) { OutputNamed(c, "gpu-env")["value"]["values"].push_back("external"); }, 0, 1},
        Edit{"LiteralValueRemoved", [](nlohmann::json& c) { OutputNamed(c, "gpu-env")["value"]["values"].erase(3); }, 1,
             0},
        Edit{"OtlpMetricAdded",
             [](nlohmann::json& c) {
               // This output can carry a metric. On gpu-kernel-call a metric is refused, as
               // BrokenCataloguesAreRefused shows.
               OutputNamed(c, "load-gpu-kernels-all")["otlpMetric"] = {
                   {"name", "velmark.kernel_loads"}, {"unit", "{kernel}"}, {"description", "x"},
                   {"temporality", "delta"},         {"monotonic", true},  {"pointLabel", "velmark.what"}};
             },
             0, 1},
        Edit{"OtlpMetricRenamed",
             [](nlohmann::json& c) { GroupNamed(c, "frame_blit_time")["otlpMetric"]["name"] = "velmark.blits"; }, 1, 0},
        Edit{"OtlpTemporalityChanged",
             [](nlohmann::json& c) { GroupNamed(c, "frame_blit_time")["otlpMetric"]["temporality"] = "cumulative"; }, 1,
             0},
        Edit{"OtlpMetricDescribedOtherwise",
             [](nlohmann::json& c) { GroupNamed(c, "frame_blit_time")["otlpMetric"]["description"] = "x"; }, 0, 0},
        Edit{"OtlpMetricRemoved",
             [](nlohmann::json& c) { GroupNamed(c, "display_renderer_interop").erase("otlpMetric"); }, 1, 0},
        Edit{"MarkerFormChanged", [](nlohmann::json& c) { OutputNamed(c, "gpu-env")["form"] = "one-text"; }, 1, 0}),
    [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

TEST(CatalogueText, BrokenCataloguesAreRefused) {
  const nlohmann::json good = nlohmann::json::parse(Catalog::EmbeddedText());
  // Each entry makes one defect in an otherwise good catalogue. The last four spoil the limits of
  // a single band: limits absent, text in place of a number, then two numbers of the right type
  // that are refused for their value.
  const std::vector<std::function<void(nlohmann::json&)>> breaks = {
      [](nlohmann::json& c) { c["catalogVersion"] = "1.0"; },
      [](nlohmann::json& c) { c["outputs"].push_back(c["outputs"][0]); },
      [](nlohmann::json& c) { OutputNamed(c, "gpu-kernel-call")["items"][1]["type"] = "number"; },
      [](nlohmann::json& c) {
        // The id is well formed but belongs to no output, so it is the reference that is refused,
        // not the spelling.
        c["functions"][0]["emits"].push_back({{"output", "event:APP/X/info/none"}});
      },
      [](nlohmann::json& c) { OutputNamed(c, "gpu-kernel-call")["comesAfter"] = {"record:GPUConfiguration/None"}; },
      [](nlohmann::json& c) { GroupNamed(c, "frame_blit_time")["otlpMetric"]["temporality"] = "Delta"; },
      [](nlohmann::json& c) { GroupNamed(c, "frame_blit_time")["otlpMetric"].erase("pointLabel"); },
      // A metric needs counts for its points.
      [](nlohmann::json& c) {
        // The metric is copied from a group where it is valid, so the refusal can only come from
        // the output it is put on.
        OutputNamed(c, "gpu-kernel-call")["otlpMetric"] = GroupNamed(c, "frame_blit_time")["otlpMetric"];
      },
      [](nlohmann::json& c) { OutputNamed(c, "aggregated-blit-performance")["items"][3].erase("limits"); },
      [](nlohmann::json& c) { OutputNamed(c, "aggregated-blit-performance")["items"][3]["limits"]["toMs"] = "16.67"; },
      [](nlohmann::json& c) { OutputNamed(c, "aggregated-blit-performance")["items"][3]["limits"]["toMs"] = 1.0; },
      [](nlohmann::json& c) { OutputNamed(c, "aggregated-blit-performance")["items"][3]["limits"]["toFps"] = 60; },
  };
  for (const auto& apply : breaks) {
    // Starts again from the good text, so that no entry can owe its refusal to the one before it.
    nlohmann::json broken = good;
    // Kept outside EXPECT_THROW on purpose: OutputNamed and GroupNamed throw the same type when a
    // name isn't found, and inside it a misspelled name would pass as a refusal.
    apply(broken);
    // The JSON library's own exceptions don't derive from std::runtime_error, so Parse has to
    // report the defect itself; one escaping from the library would fail the test.
    EXPECT_THROW(Catalog::Parse(broken.dump()), std::runtime_error) << broken.dump().substr(0, 80);
  }
}

}  // namespace
