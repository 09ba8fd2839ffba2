# Writes the catalogue's facts as C++ constexpr tables, so that a library
# takes what it needs from the catalogue at build time instead of parsing the
# catalogue's JSON at run time. Run with -DINPUT=<catalogue> -DOUTPUT=<header>
# (cmake -P; CMake's own JSON reader, so it also serves cross builds).
#
# The header declares, in namespace velmark_catalog::tables:
#   kCatalogVersion               the catalogue's version
#   kValueTypes[]                 the names of the catalogue's value types (sorted),
#                                 which Item::type takes
#   kOutputs[]                    every output in catalogue order: its id, its
#                                 items (value types and units) and its OTLP
#                                 metric, when it becomes one
#   kOutputsById[]                positions in kOutputs, sorted by id (FindOutput)
#   kMetrics[]                    the OTLP metrics that stand beside the outputs
#   kAggregates[]                 the module's session aggregates: their group
#                                 names, kinds and the functions that flush them
#   kBands[], kOutcomes[]         the keys of the two tallies the flushes report:
#                                 the frame-rate bands with their limits, the
#                                 interop outcomes with whether each is a
#                                 failure, each with its event item and its
#                                 record pair; kBandTally, kOutcomeTally name
#                                 the aggregate and the two outputs
# A table added here is one more function below and one more block of
# declarations in the preamble.

cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" catalogue)

# `text` as the body of a C++ string literal.
function(velmark_cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Member `name` of the JSON object `json` as text; `fallback` when it is absent.
function(velmark_json_text out json name fallback)
  string(JSON value ERROR_VARIABLE missing GET "${json}" "${name}")
  if(missing)
    set(value "${fallback}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The output id, as Catalog.h spells it.
function(velmark_output_id out json)
  foreach(member output domain category kind eventName area name group event key executor)
    velmark_json_text(${member} "${json}" ${member} "")
  endforeach()
  if(output STREQUAL "event")
    set(id "event:${domain}/${category}/${kind}/${eventName}")
  elseif(output STREQUAL "record")
    set(id "record:${area}/${name}")
  elseif(output STREQUAL "group")
    set(id "group:${area}/${group}")
  elseif(output STREQUAL "eventGroup")
    set(id "eventgroup:${area}/${event}/${group}")
  elseif(output STREQUAL "marker")
    set(id "marker:${key}")
  elseif(output STREQUAL "activity")
    set(id "activity:${name}")
  elseif(output STREQUAL "task")
    set(id "task:${executor}")
  else()
    message(FATAL_ERROR "${INPUT}: unknown output kind \"${output}\"")
  endif()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

# One Item initializer.
function(velmark_item_row out json)
  foreach(member group key type unit)
    velmark_json_text(${member} "${json}" ${member} "")
    velmark_cxx_literal(${member} "${${member}}")
  endforeach()
  set(${out} "{${group}, ${key}, ${type}, ${unit}}" PARENT_SCOPE)
endfunction()

# Whether a metric's "temporality" is "delta", as C++; `required` fails the
# generation for any other text.
function(velmark_json_delta out json required)
  velmark_json_text(temporality "${json}" temporality "")
  if(temporality STREQUAL "delta")
    set(${out} true PARENT_SCOPE)
  elseif(temporality STREQUAL "cumulative" OR NOT required)
    set(${out} false PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${INPUT}: a metric has no temporality")
  endif()
endfunction()

# A JSON boolean member as C++.
function(velmark_json_bool out json name)
  string(JSON value ERROR_VARIABLE missing GET "${json}" "${name}")
  if(missing)
    set(value OFF)
  endif()
  if(value)
    set(${out} true PARENT_SCOPE)
  else()
    set(${out} false PARENT_SCOPE)
  endif()
endfunction()

set(items_text "")
set(metrics_text "")
set(outputs_text "")
set(ids "")
set(output_ids "")
string(JSON output_count LENGTH "${catalogue}" outputs)
math(EXPR last_output "${output_count} - 1")
foreach(index RANGE ${last_output})
  string(JSON output GET "${catalogue}" outputs ${index})
  velmark_output_id(id "${output}")
  # Tab sorts before every character of an id, so a shorter id that begins a
  # longer one comes first, as strcmp orders them.
  list(APPEND ids "${id}\t${index}")
  list(APPEND output_ids "${id}")

  # The items: event and group items, or the one value of a record or marker.
  set(rows "")
  string(JSON item_list ERROR_VARIABLE no_items GET "${output}" items)
  if(no_items)
    string(JSON value ERROR_VARIABLE no_value GET "${output}" value)
    if(NOT no_value)
      velmark_item_row(row "${value}")
      list(APPEND rows "${row}")
    endif()
  else()
    string(JSON item_count LENGTH "${item_list}")
    if(item_count GREATER 0)
      math(EXPR last_item "${item_count} - 1")
      foreach(item_index RANGE ${last_item})
        string(JSON item GET "${item_list}" ${item_index})
        velmark_item_row(row "${item}")
        list(APPEND rows "${row}")
      endforeach()
    endif()
  endif()
  list(LENGTH rows row_count)
  if(row_count GREATER 0)
    list(JOIN rows ",\n    " joined)
    string(APPEND items_text "inline constexpr Item kItemsOf${index}[] = {\n    ${joined}};\n")
    set(items_ref "kItemsOf${index}")
  else()
    set(items_ref "nullptr")
  endif()

  string(JSON metric ERROR_VARIABLE no_metric GET "${output}" otlpMetric)
  if(no_metric)
    set(metric_ref "nullptr")
  else()
    foreach(member name unit description pointLabel)
      velmark_json_text(${member} "${metric}" ${member} "")
      velmark_cxx_literal(${member} "${${member}}")
    endforeach()
    velmark_json_delta(delta "${metric}" TRUE)
    velmark_json_bool(monotonic "${metric}" monotonic)
    string(APPEND metrics_text "inline constexpr OutputMetric kMetricOf${index} = "
           "{${name}, ${unit}, ${description}, ${delta}, ${monotonic}, ${pointLabel}};\n")
    set(metric_ref "&kMetricOf${index}")
  endif()
  velmark_cxx_literal(id_literal "${id}")
  velmark_json_text(kind "${output}" output "")
  string(APPEND outputs_text "    {${id_literal}, \"${kind}\", ${items_ref}, ${row_count}, ${metric_ref}},\n")
endforeach()

list(SORT ids)
set(by_id "")
foreach(entry IN LISTS ids)
  string(REGEX REPLACE "^.*\t" "" position "${entry}")
  string(APPEND by_id "${position}, ")
endforeach()

# The metrics beside the outputs.
set(standalone_text "")
string(JSON metric_list ERROR_VARIABLE no_metrics GET "${catalogue}" otlpMetrics)
if(no_metrics)
  message(FATAL_ERROR "${INPUT}: no otlpMetrics")
endif()
string(JSON metric_count LENGTH "${metric_list}")
math(EXPR last_metric "${metric_count} - 1")
foreach(metric_index RANGE ${last_metric})
  string(JSON metric GET "${metric_list}" ${metric_index})
  foreach(member name instrument valueType unit description from field)
    velmark_json_text(${member} "${metric}" ${member} "")
    velmark_cxx_literal(${member} "${${member}}")
  endforeach()
  velmark_json_delta(delta "${metric}" FALSE)
  velmark_json_bool(monotonic "${metric}" monotonic)
  string(APPEND standalone_text "    {${name}, ${instrument}, ${valueType}, ${unit}, ${description}, "
         "${delta}, ${monotonic}, ${from}, ${field}},\n")
endforeach()

# The aggregates, and the two tallies their flushes report: the frame-rate
# bands and the interop outcomes.

# The JSON of output `id`; fails the generation when there is none.
function(velmark_output_of out id)
  list(FIND output_ids "${id}" position)
  if(position LESS 0)
    message(FATAL_ERROR "${INPUT}: an aggregate emits ${id}, which is no output")
  endif()
  string(JSON output GET "${catalogue}" outputs ${position})
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The positions of the items of `output` that carry `member` ("band" or
# "outcome"), as a list.
function(velmark_tallied_items out output member)
  set(found "")
  string(JSON item_list ERROR_VARIABLE no_items GET "${output}" items)
  if(NOT no_items)
    string(JSON item_count LENGTH "${item_list}")
    if(item_count GREATER 0)
      math(EXPR last_item "${item_count} - 1")
      foreach(item_index RANGE ${last_item})
        string(JSON item GET "${item_list}" ${item_index})
        string(JSON tag ERROR_VARIABLE untagged GET "${item}" ${member})
        if(NOT untagged)
          list(APPEND found ${item_index})
        endif()
      endforeach()
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Member `name` of a band's limits as a C++ number; `fallback` when absent.
function(velmark_band_limit out item name fallback)
  string(JSON value ERROR_VARIABLE missing GET "${item}" limits ${name})
  if(missing)
    set(value "${fallback}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One Band (member "band") or Outcome (member "outcome") initializer from the
# event item and the record item of one key, which must name the same band
# or outcome with the same limits or failure.
function(velmark_tally_row out member event_item record_item where)
  foreach(side event record)
    string(JSON ${side}_tag GET "${${side}_item}" ${member})
  endforeach()
  if(NOT event_tag STREQUAL record_tag)
    message(FATAL_ERROR "${INPUT}: ${where}: the event's ${member} \"${event_tag}\" stands beside the record's "
            "\"${record_tag}\"")
  endif()
  velmark_json_text(event_group "${event_item}" group "")
  velmark_json_text(event_key "${event_item}" key "")
  velmark_json_text(record_key "${record_item}" key "")
  set(tag "${event_tag}")
  foreach(text event_tag event_group event_key record_key)
    velmark_cxx_literal(${text} "${${text}}")
  endforeach()
  if(member STREQUAL "band")
    set(limits "")
    foreach(side event record)
      set(${side}_limits "")
      foreach(limit fromMs toMs fromFps toFps)
        velmark_band_limit(value "${${side}_item}" ${limit} 0)
        list(APPEND ${side}_limits ${value})
      endforeach()
    endforeach()
    if(NOT event_limits STREQUAL record_limits)
      message(FATAL_ERROR "${INPUT}: ${where}: the band ${tag} has other limits in the event and the record")
    endif()
    list(JOIN event_limits ", " limits)
    set(${out} "{${event_tag}, ${event_group}, ${event_key}, ${record_key}, ${limits}}" PARENT_SCOPE)
  else()
    velmark_json_bool(event_failure "${event_item}" failure)
    velmark_json_bool(record_failure "${record_item}" failure)
    if(NOT event_failure STREQUAL record_failure)
      message(FATAL_ERROR "${INPUT}: ${where}: the outcome ${tag} is a failure in only one of the event and "
              "the record")
    endif()
    set(${out} "{${event_tag}, ${event_group}, ${event_key}, ${record_key}, ${event_failure}}" PARENT_SCOPE)
  endif()
endfunction()

set(aggregates_text "")
set(band_rows "")
set(outcome_rows "")
set(band_tally "")
set(outcome_tally "")
string(JSON aggregate_list ERROR_VARIABLE no_aggregates GET "${catalogue}" aggregates)
if(no_aggregates)
  message(FATAL_ERROR "${INPUT}: no aggregates")
endif()
string(JSON aggregate_count LENGTH "${aggregate_list}")
math(EXPR last_aggregate "${aggregate_count} - 1")
foreach(aggregate_index RANGE ${last_aggregate})
  string(JSON aggregate GET "${aggregate_list}" ${aggregate_index})
  string(JSON aggregate_name GET "${aggregate}" name)
  string(JSON flushed_type ERROR_VARIABLE no_flush TYPE "${aggregate}" flushedBy)
  set(flushed_by "")
  if(NOT no_flush AND NOT flushed_type STREQUAL "NULL")
    string(JSON flushed_by GET "${aggregate}" flushedBy)
  endif()
  velmark_json_text(aggregate_kind "${aggregate}" kind "")
  foreach(text aggregate_name aggregate_kind flushed_by)
    velmark_cxx_literal(${text}_literal "${${text}}")
  endforeach()
  string(APPEND aggregates_text "    {${aggregate_name_literal}, ${aggregate_kind_literal}, ${flushed_by_literal}},\n")

  # The keys of each tally its flush reports: the items of its event and of
  # its record that carry the member, key by key in the same order.
  foreach(member band outcome)
    foreach(side event group)
      set(${member}_${side}_id "")
    endforeach()
  endforeach()
  string(JSON emit_list GET "${aggregate}" emits)
  string(JSON emit_count LENGTH "${emit_list}")
  if(emit_count GREATER 0)
    math(EXPR last_emit "${emit_count} - 1")
    foreach(emit_index RANGE ${last_emit})
      string(JSON emitted GET "${emit_list}" ${emit_index})
      velmark_output_of(output "${emitted}")
      velmark_json_text(output_kind "${output}" output "")
      foreach(member band outcome)
        velmark_tallied_items(tallied "${output}" ${member})
        if(tallied AND (output_kind STREQUAL "event" OR output_kind STREQUAL "group"))
          set(${member}_${output_kind}_id "${emitted}")
          set(${member}_${output_kind}_output "${output}")
          set(${member}_${output_kind}_items "${tallied}")
        endif()
      endforeach()
    endforeach()
  endif()
  foreach(member band outcome)
    if(NOT ${member}_event_id AND NOT ${member}_group_id)
      continue()
    endif()
    if(NOT ${member}_event_id OR NOT ${member}_group_id)
      message(FATAL_ERROR "${INPUT}: the aggregate ${aggregate_name} reports ${member}s in only one of an event and "
              "a record")
    endif()
    if(${member}_tally)
      message(FATAL_ERROR "${INPUT}: two aggregates report ${member}s")
    endif()
    list(LENGTH ${member}_event_items event_count)
    list(LENGTH ${member}_group_items record_count)
    if(NOT event_count EQUAL record_count)
      message(FATAL_ERROR "${INPUT}: the aggregate ${aggregate_name} reports ${event_count} ${member}s in its event "
              "and ${record_count} in its record")
    endif()
    set(rows "")
    math(EXPR last_row "${event_count} - 1")
    foreach(row_index RANGE ${last_row})
      list(GET ${member}_event_items ${row_index} event_position)
      list(GET ${member}_group_items ${row_index} record_position)
      string(JSON event_item GET "${${member}_event_output}" items ${event_position})
      string(JSON record_item GET "${${member}_group_output}" items ${record_position})
      velmark_tally_row(row ${member} "${event_item}" "${record_item}" "${aggregate_name} ${member} ${row_index}")
      list(APPEND rows "${row}")
    endforeach()
    list(JOIN rows ",\n    " ${member}_rows)
    velmark_cxx_literal(event_literal "${${member}_event_id}")
    velmark_cxx_literal(record_literal "${${member}_group_id}")
    set(${member}_tally "{${aggregate_name_literal}, ${event_literal}, ${record_literal}}")
  endforeach()
endforeach()
foreach(member band outcome)
  if(NOT ${member}_tally)
    message(FATAL_ERROR "${INPUT}: no aggregate reports ${member}s")
  endif()
endforeach()

# The value types' names (CMake gives an object's members sorted).
set(value_types "")
string(JSON value_type_count LENGTH "${catalogue}" valueTypes)
math(EXPR last_value_type "${value_type_count} - 1")
foreach(value_type_index RANGE ${last_value_type})
  string(JSON value_type MEMBER "${catalogue}" valueTypes ${value_type_index})
  velmark_cxx_literal(value_type "${value_type}")
  string(APPEND value_types "${value_type}, ")
endforeach()

string(JSON version GET "${catalogue}" catalogVersion)
set(header "// Generated from catalog/velmark-catalog.json by catalog/GenerateTables.cmake; do not edit.
#pragma once

#include <cstddef>
#include <cstring>

namespace velmark_catalog {
namespace tables {

// An event item, a pair of a record, or the value of a record or marker
// (key \"value\"); `group` is empty but for event items.
struct Item {
  const char* group;
  const char* key;
  const char* type;  // a key of the catalogue's valueTypes
  const char* unit;  // empty when the catalogue gives none
};

// The OTLP metric an output becomes (its otlpMetric): a sum whose points are
// the output's items of unit \"count\", labelled by `pointLabel`.
struct OutputMetric {
  const char* name;
  const char* unit;
  const char* description;
  bool delta;  // temporality \"delta\", else \"cumulative\"
  bool monotonic;
  const char* pointLabel;
};

// A session aggregate of the module (aggregates): its group's name in the
// module's registry.
struct Aggregate {
  const char* name;
  const char* kind;       // \"ranged counter group\", \"counter group\" or \"statistics group\"
  const char* flushedBy;  // the function that reports it; empty when none does
};

// An aggregate whose flush reports one count a key, both in an event and in
// a record: the aggregate's name and the ids of the two outputs (as Catalog.h
// spells output ids).
struct Tally {
  const char* aggregate;
  const char* eventId;
  const char* recordId;
};

// A frame-rate band (the items with a \"band\"), fastest first: its item in
// the tally's event and its pair in the tally's record.
struct Band {
  const char* name;        // for people: \"60-90 fps\"
  const char* eventGroup;  // \"mox\"
  const char* eventKey;    // \"display_blit_60_90_fps_count\"
  const char* recordKey;   // \"11.11___16.67\"
  double fromMs;           // the frame times it counts, both bounds included
  double toMs;
  int fromFps;  // the frame rates it stands for: from fromFps up to toFps,
  int toFps;    // 0 for the open top band
};

// An interop outcome (the items with an \"outcome\"), in the catalogue's order,
// which is the order of the values it counts (0 to 5).
struct Outcome {
  const char* name;  // \"Device\"
  const char* eventGroup;
  const char* eventKey;  // \"display_renderer_interop_device_count\"
  const char* recordKey;
  bool failure;
};

struct Output {
  const char* id;    // as Catalog.h spells output ids
  const char* kind;  // event, record, group, eventGroup, marker, activity, task
  const Item* items;
  std::size_t itemCount;
  const OutputMetric* metric;  // null when the output is no metric
};

// A metric beside the outputs (otlpMetrics): one read from a call's answer,
// or one the exporter keeps of itself.
struct Metric {
  const char* name;
  const char* instrument;  // \"gauge\" or \"sum\"
  const char* valueType;   // \"int\" or \"double\"
  const char* unit;
  const char* description;
  bool delta;
  bool monotonic;
  const char* from;   // \"result:CALL\" or \"exporter\"
  const char* field;  // the member of the answer it reads, for \"result:CALL\"
};

inline constexpr char kCatalogVersion[] = \"${version}\";

inline constexpr const char* kValueTypes[] = {${value_types}};
inline constexpr std::size_t kValueTypeCount = sizeof kValueTypes / sizeof kValueTypes[0];

${items_text}
${metrics_text}
inline constexpr Output kOutputs[] = {
${outputs_text}};
inline constexpr std::size_t kOutputCount = sizeof kOutputs / sizeof kOutputs[0];

inline constexpr std::size_t kOutputsById[] = {${by_id}};

inline constexpr Metric kMetrics[] = {
${standalone_text}};
inline constexpr std::size_t kMetricCount = sizeof kMetrics / sizeof kMetrics[0];

inline constexpr Aggregate kAggregates[] = {
${aggregates_text}};
inline constexpr std::size_t kAggregateCount = sizeof kAggregates / sizeof kAggregates[0];

inline constexpr Tally kBandTally = ${band_tally};
inline constexpr Band kBands[] = {
    ${band_rows}};
inline constexpr std::size_t kBandCount = sizeof kBands / sizeof kBands[0];

inline constexpr Tally kOutcomeTally = ${outcome_tally};
inline constexpr Outcome kOutcomes[] = {
    ${outcome_rows}};
inline constexpr std::size_t kOutcomeCount = sizeof kOutcomes / sizeof kOutcomes[0];

// The output of `id`, by binary search over kOutputsById; null when the
// catalogue does not list it.
inline const Output* FindOutput(const char* id, std::size_t length) {
  std::size_t low = 0, high = kOutputCount;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const char* candidate = kOutputs[kOutputsById[middle]].id;
    const std::size_t candidateLength = std::strlen(candidate);
    int order = std::memcmp(candidate, id, candidateLength < length ? candidateLength : length);
    if (order == 0) order = candidateLength < length ? -1 : (candidateLength > length ? 1 : 0);
    if (order == 0) return &kOutputs[kOutputsById[middle]];
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

// The metric named `name` of kMetrics; null when there is none.
inline const Metric* FindMetric(const char* name) {
  for (const Metric& metric : kMetrics) {
    if (std::strcmp(metric.name, name) == 0) return &metric;
  }
  return nullptr;
}

}  // namespace tables
}  // namespace velmark_catalog
")
file(WRITE "${OUTPUT}.tmp" "${header}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
