#pragma once

// What velmark-host hands the exporter beside the module's outputs: records
// it encoded itself, with the origin (resource and scope) of its run, so
// that what it sends equals what it writes into its OTLP/JSON files.

#include <memory>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/Records.h"

namespace velmark_otlp {

struct ExporterAccess {
  // Hands one output's records over, as Exporter::Export does an output.
  static void ExportEncoded(VelmarkOtlp::Exporter& exporter, std::shared_ptr<const Origin> origin, Encoded encoded);
};

}  // namespace velmark_otlp
