// assemble_shader: one stage's assembly text to the stage blob the archive's SHDR entries
// carry ("-c" writes the bare bytecode container instead). Written whole or not at all.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/shader/ShaderAssembler.h"

// Reads the whole input into memory, assembles it, and only then opens a sibling ".tmp" file,
// which is renamed to the output path. Exit code 2 means bad usage, 1 a failed read, assembly or
// write.
int main(int argc, char** argv) {
  // The flag counts only with exactly three arguments: "-c out" has two, so "-c" is then taken as
  // the input path.
  bool container = argc == 4 && std::string(argv[1]) == "-c";
  if (argc != 3 && !container) {
    std::fprintf(stderr, "usage: assemble_shader [-c] input.asm output\n");
    return 2;
  }
  const char* in = argv[container ? 2 : 1];
  const std::string outPath = argv[container ? 3 : 2];
  std::ifstream f(in, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "assemble_shader: cannot read %s\n", in);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  kvarchive::ShaderStageDesc stage;
  std::string error;
  if (!kvshader::Assemble(text, &stage, &error)) {
    std::fprintf(stderr, "%s: %s\n", in, error.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes = container ? stage.bytecode : kvarchive::ShaderStageBlob(stage);
  const std::string tmp = outPath + ".tmp";
  {
    // The enclosing block destroys the stream, flushing and closing the file before the rename.
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!o) {
      std::fprintf(stderr, "assemble_shader: cannot write %s\n", outPath.c_str());
      std::filesystem::remove(tmp);
      return 1;
    }
  }
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  std::filesystem::rename(tmp, outPath, ec);
  if (ec) {
    std::fprintf(stderr, "assemble_shader: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}
