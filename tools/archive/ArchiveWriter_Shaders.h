// The SHDR chunk: shaders with a name, kind, vertex attribute names, a stage blob per stage
// (reflection tables and bytecode) or a build error text in place of one, and the version
// block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

// What a stage blob describes: its reflection tables and its bytecode.
struct ShaderStageDesc {
  struct ConstantBuffer { std::string name; uint32_t slot = 0, size = 0; };
  struct Variable {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 0, columns = 1, rows = 1, elements = 0;
  };
  struct Sampler { std::string name; uint32_t slot = 0; };
  struct Input { std::string semantic; uint32_t index = 0; };
  uint32_t header = 0;
  std::vector<ConstantBuffer> buffers;
  std::vector<Variable> variables;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::vector<uint8_t> bytecode;
};
// The stage blob: a 52-byte head (counts, bytecode size, table offsets), the tables, the
// names and the bytecode; offsets count from the blob's first byte.
std::vector<uint8_t> ShaderStageBlob(const ShaderStageDesc& stage);

struct ShdrDesc {
  bool absent = false;   // slot written as offset 0
  std::string name;
  uint32_t kind = 1;
  std::vector<std::string> attributes;
  // A stage is its blob; a non-empty error text stands in for the stage instead (the entry
  // then carries only that stage's pointer).
  std::vector<uint8_t> vertex, pixel;
  std::string vertexError, pixelError;
  bool versioned = false;   // bit 31 of the kind and the version block
  uint32_t version = 2;
  std::vector<std::vector<uint8_t>> furtherBlobs;   // up to four, version 1 and later
};
// Writes SHDR; returns its id.
int AddShdr(ArchiveWriter& writer, const std::vector<ShdrDesc>& shaders);

}  // namespace kvarchive
