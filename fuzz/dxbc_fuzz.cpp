// libFuzzer target: the shader bytecode interpreter on any bytes (container checks, token
// decoding, and running what it accepts).
#include "fuzz/DxbcFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dxbcfuzz::RunOne(data, size);
  return 0;
}
