# Writes the catalogue's facts as C++ constexpr tables, so that a library
# takes what it needs from the catalogue at build time instead of parsing the
# catalogue's JSON at run time. Run with -DINPUT=<catalogue> -DOUTPUT=<header>
# (cmake -P; CMake's own JSON reader, so it also serves cross builds).
#
# The header declares, in namespace velmark_catalog::tables:
#   kCatalogVersion               the catalogue's version
#   kOutputs[]                    every output in catalogue order: its id, its
#                                 items (value types and units) and its OTLP
#                                 metric, when it becomes one
#   kOutputsById[]                positions in kOutputs, sorted by id (FindOutput)
#   kMetrics[]                    the OTLP metrics that stand beside the outputs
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
string(JSON output_count LENGTH "${catalogue}" outputs)
math(EXPR last_output "${output_count} - 1")
foreach(index RANGE ${last_output})
  string(JSON output GET "${catalogue}" outputs ${index})
  velmark_output_id(id "${output}")
  # Tab sorts before every character of an id, so a shorter id that begins a
  # longer one comes first, as strcmp orders them.
  list(APPEND ids "${id}\t${index}")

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

${items_text}
${metrics_text}
inline constexpr Output kOutputs[] = {
${outputs_text}};
inline constexpr std::size_t kOutputCount = sizeof kOutputs / sizeof kOutputs[0];

inline constexpr std::size_t kOutputsById[] = {${by_id}};

inline constexpr Metric kMetrics[] = {
${standalone_text}};
inline constexpr std::size_t kMetricCount = sizeof kMetrics / sizeof kMetrics[0];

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
