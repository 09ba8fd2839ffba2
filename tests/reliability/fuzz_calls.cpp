// libFuzzer entry: each input is one call sequence (see CallDecoder.h).

#include <cstddef>
#include <cstdint>

#include "CallDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmark_fuzz::RunCallSequence(data, size);
  return 0;
}
