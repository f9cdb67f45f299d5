// The vertex-format table, its builder builtins and the input elements of each format.
#include "Files/Graphics/Graphics_VertexFormat.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {

// Keeps script-made vertex formats in a table keyed by id and hands them out by pointer. A format
// grows in s_building through the add builtins, which all go through AddElement, and gets its id
// and table entry only when F_End closes it. Deleting first flushes the vertex builder and makes
// it forget the id, and only then frees the memory. All state sits in file-level statics without
// locking, so one format can be in progress at a time.
std::unordered_map<uint32_t, VertexFormat*> s_formats;
// The last result of VertexFormat_Find, so repeated lookups of one id skip the hash. The table
// owns the memory, so code that deletes a format must also clear this.
VertexFormat* s_cache = nullptr;
uint32_t s_nextId = 0;
// The builder: the format in progress and the next element bit.
VertexFormat* s_building = nullptr;
uint32_t s_nextBit = 1;

#define VF_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Appends one element; false after the named builtin's message.
bool AddElement(const char* name, uint32_t type, uint32_t usage) {
  if (!s_building) return Error_Raise("%s(): haven't started a new format.", name), false;
  // Elements 1 to 32 take the bits 1 to 0x80000000; the next shift gives 0, so a 33rd element
  // would have no bit of its own in elementMask.
  if (s_nextBit == 0) return Error_Raise("%s(): Too many elements", name), false;
  VertexFormat* f = s_building;
  VertexFormatElement e;
  // Elements are packed without padding: a three-float position followed by a colour gives offsets
  // 0 and 12 and a byteSize of 16.
  e.offset = f->byteSize;
  e.type = type;
  e.usage = usage;
  e.bit = s_nextBit;
  f->elements.push_back(e);
  f->elementCount = static_cast<int32_t>(f->elements.size());
  f->elementMask |= e.bit;
  f->byteSize = e.offset + VertexFormat_TypeSize(type);
  // Indexed by usage, not by element, so two texture coordinates share bit 4.
  f->usageMask |= 1u << (usage & 31);
  s_nextBit <<= 1;
  return true;
}

VF_BUILTIN(F_Begin) {
  (void)args;
  // Stays -1 on success as well; the id comes from F_End.
  RValue_SetReal(&result, -1);
  if (argc != 0) return Error_Raise("vertex_format_begin(): Illegal argument count");
  if (s_building) return Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
  s_building = new VertexFormat();
  s_nextBit = 1;
}

// The result of AddElement can be dropped because it has already raised the error and left the
// format unchanged.
template <uint32_t Type, uint32_t Usage>
void Add(const char* name) {
  AddElement(name, Type, Usage);
}
VF_BUILTIN(F_AddPosition) { (void)result, (void)argc, (void)args; Add<2, 1>("vertex_format_add_position"); }
VF_BUILTIN(F_AddPosition3d) { (void)result, (void)argc, (void)args; Add<3, 1>("vertex_format_add_position_3d"); }
VF_BUILTIN(F_AddColour) { (void)result, (void)argc, (void)args; Add<5, 2>("vertex_format_add_colour"); }
VF_BUILTIN(F_AddNormal) { (void)result, (void)argc, (void)args; Add<3, 3>("vertex_format_add_normal"); }
VF_BUILTIN(F_AddTexcoord) { (void)result, (void)argc, (void)args; Add<2, 4>("vertex_format_add_textcoord"); }
// The names of the other add builtins name this one's refusals too (no format in progress,
// too many elements): a custom element never touches a missing format.
VF_BUILTIN(F_AddCustom) {
  (void)result;
  // A missing argument reads as 0, which the range checks below refuse.
  const int32_t type = argc > 0 ? Arg_GetInt32(args, 0) : 0, usage = argc > 1 ? Arg_GetInt32(args, 1) : 0;
  if (type < 1 || type > 6) return Error_Raise("vertex_format_add_custom(): illegal types");
  if (usage < 1 || usage > 14) return Error_Raise("vertex_format_add_custom(): illegal usage");
  // Usages 5 and 6 are stored as 4, so they become further texture coordinates and are numbered
  // along with them in BuildInputElements.
  AddElement("vertex_format_add_custom", static_cast<uint32_t>(type), usage == 5 || usage == 6 ? 4u : uint32_t(usage));
}

VF_BUILTIN(F_End) {
  (void)argc, (void)args;
  // Only a missing format is refused; one without elements is registered too, with a byteSize of
  // 0.
  if (!s_building) return Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
  VertexFormat* f = s_building;
  s_building = nullptr;
  // The first id is 0x1000000, the next 0x1000001. Deleting a format does not lower the counter.
  f->id = kCustomFormatBit | s_nextId++;
  s_formats[f->id] = f;
  f->BuildInputElements();
  RValue_SetReal(&result, f->id);
}

VF_BUILTIN(F_Delete) {
  (void)result;
  const uint32_t id = argc > 0 ? Arg_GetUInt32(args, 0) : 0;
  // Runs before the lookup, so an unknown id flushes as well.
  VertexBuilder_Flush();
  auto it = s_formats.find(id);
  if (it == s_formats.end()) return;
  VertexBuilder_ForgetFormat(id);
  // Otherwise VertexFormat_Find would return the freed format for this id.
  if (s_cache == it->second) s_cache = nullptr;
  delete it->second;
  s_formats.erase(it);
}

}  // namespace

uint32_t VertexFormat_TypeSize(uint32_t type) {
  switch (type) {
    case 1: case 5: case 6: return 4;
    case 2: return 8;
    case 3: return 12;
    case 4: return 16;
    default: return 0;
  }
}
// Types 5 and 6 count as one component: their four bytes are swapped together as one 32-bit word.
uint32_t VertexFormat_TypeComponents(uint32_t type) { return type >= 1 && type <= 4 ? type : (type <= 6 ? 1 : 0); }

const char* VertexFormat_SemanticName(uint32_t usage) {
  static const char* const kNames[] = {"INVALID", "POSITION", "COLOR", "NORMAL", "TEXCOORD", "BLENDWEIGHT",
                                       "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT",
                                       "FOG", "DEPTH", "SAMPLE"};
  return usage < sizeof kNames / sizeof kNames[0] ? kNames[usage] : "INVALID";
}

void VertexFormat::BuildInputElements() {
  using hostgfx::Format;
  // Makes a second call rebuild the list instead of appending to it.
  inputElements.clear();
  for (size_t i = 0; i < elements.size(); ++i) {
    const VertexFormatElement& e = elements[i];
    hostgfx::InputElementDesc d;
    d.SemanticName = VertexFormat_SemanticName(e.usage);
    // Counts the earlier elements of the same usage, so the second texture coordinate gets a
    // semantic index one above the first, even with a colour between them.
    for (size_t k = 0; k < i; ++k) d.SemanticIndex += elements[k].usage == e.usage;
    d.AlignedByteOffset = e.offset;
    switch (e.type) {
      case 1: d.format = Format::R32_FLOAT; break;
      case 2: d.format = Format::R32G32_FLOAT; break;
      case 3: d.format = Format::R32G32B32_FLOAT; break;
      case 5: d.format = Format::R8G8B8A8_UNORM; break;
      case 6: d.format = Format::R8G8B8A8_UINT; break;
      // Type 4, four floats, is handled here.
      default: d.format = Format::R32G32B32A32_FLOAT; break;
    }
    inputElements.push_back(d);
  }
}

void VertexFormat::FreeLayout() { inputElements.clear(); }

VertexFormat* VertexFormat_Find(uint32_t id) {
  if (s_cache && s_cache->id == id) return s_cache;
  auto it = s_formats.find(id);
  // A miss stores null, so unknown ids search the table each time.
  s_cache = it == s_formats.end() ? nullptr : it->second;
  return s_cache;
}

void VertexFormat_FreeAll() {
  VertexBuilder_Flush();
  for (auto& [id, f] : s_formats) {
    VertexBuilder_ForgetFormat(id);
    delete f;
  }
  s_formats.clear();
  s_cache = nullptr;
  s_nextId = 0;  // a new game counts from the first id again
  // A format begun but not ended is not in the table, so the loop above did not free it.
  delete s_building;
  s_building = nullptr;
}

void VertexFormat_ByteSwapVertices(const VertexFormat* format, uint8_t* data, int32_t count, int64_t start,
                                   int64_t dataSize, bool wrap) {
  if (!format || !data || format->byteSize == 0 || count <= 0 || (wrap && dataSize <= 0)) return;
  const int64_t stride = format->byteSize;
  // Without wrapping, only whole vertices between start and dataSize are swapped: 100 bytes from
  // 16 at stride 16 allow 84 / 16 = 5. A negative dataSize sets no limit.
  if (!wrap && dataSize >= 0) count = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(0, (dataSize - start) / stride)));
  // At most one lap of the buffer, since swapping a vertex twice would restore its old byte order.
  if (wrap) count = static_cast<int32_t>(std::min<int64_t>(count, dataSize / stride));
  auto swap4 = [&](int64_t at) {
    uint8_t* p[4];
    // Each byte wraps by itself, so a component may straddle the end of the buffer.
    for (int i = 0; i < 4; ++i) p[i] = data + (wrap ? (at + i) % dataSize : at + i);
    std::swap(*p[0], *p[3]);
    std::swap(*p[1], *p[2]);
  };
  int64_t pos = wrap ? start % dataSize : start;
  for (int32_t v = 0; v < count; ++v, pos += stride)
    for (const VertexFormatElement& e : format->elements)
      for (uint32_t c = 0; c < VertexFormat_TypeComponents(e.type); ++c) swap4(pos + e.offset + 4 * c);
}

void VertexFormat_RegisterFunctions() {
  Function_Add("vertex_format_begin", F_Begin, 0);
  Function_Add("vertex_format_add_position", F_AddPosition, 0);
  Function_Add("vertex_format_add_position_3d", F_AddPosition3d, 0);
  Function_Add("vertex_format_add_colour", F_AddColour, 0);
  // Both spellings run the same builtin, as with textcoord and texcoord below.
  Function_Add("vertex_format_add_color", F_AddColour, 0);
  Function_Add("vertex_format_add_normal", F_AddNormal, 0);
  Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0);
  Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0);
  Function_Add("vertex_format_add_custom", F_AddCustom, 2);
  Function_Add("vertex_format_end", F_End, 0);
  Function_Add("vertex_format_delete", F_Delete, 1);
}
