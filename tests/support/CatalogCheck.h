#pragma once

// Checks an output against the output catalogue and fails the running test,
// naming the output and the finding, when it breaks it. Group records cut
// short by a host service that threw (a prefix of their pairs) pass.

#include "VelmarkTesting/Recorder.h"
#include "moxcore/HostObserver.h"

namespace velmark_test {

void ExpectCatalogued(const moxcore::host::EventOutput& event);
void ExpectCatalogued(const moxcore::host::RecordOutput& record);
void ExpectCatalogued(const moxcore::host::GroupOutput& group);
void ExpectCatalogued(const moxcore::host::MarkerOutput& marker);
void ExpectCatalogued(const moxcore::host::ActivityOutput& activity);
void ExpectCatalogued(const moxcore::host::TaskOutput& task);
// Each output of a stretch of the testing kit's trace.
void ExpectCatalogued(const VelmarkTesting::Trace& outputs);

// The outputs of one call in the order the catalogue gives them
// ("comesAfter"): when the call emits both an output and one that the
// catalogue puts before it, each of the output comes after one of those.
void ExpectInCallOrder(const VelmarkTesting::Trace& call);

}  // namespace velmark_test
