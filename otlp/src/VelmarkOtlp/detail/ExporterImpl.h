#pragma once

// The sinks an application installs (ExporterSinks.cpp) hand their outputs
// to the exporter's queue through this, holding the exporter's state alive
// after the Exporter object is gone (later outputs are dropped and counted).

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/detail/Queue.h"

namespace VelmarkOtlp {

// Copies the flat form of an output (Flat.h) into the queue.
void PushTo(Exporter::Impl& impl, const std::string& flat);

}  // namespace VelmarkOtlp
