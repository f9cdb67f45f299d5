// The vertex-buffer table and its builtins: writers, submit, freeze and buffers made from
// the bytes of general buffers.
#include "Files/Graphics/Graphics_VertexBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

namespace {

// Both a limit and a chunk size in SubmitBatched: a buffer needs fewer vertices than this to go
// out in one batch, and split batches hold at most this many.
constexpr uint32_t kMaxBatchVertices = 16384;
// Owns the buffers. A buffer's index here is the id scripts hold, so entries must not move; a null
// entry is a free slot.
std::vector<VertexBuffer*> s_buffers;

// The two object pointers stay unnamed because no builtin here uses them.
#define VB_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Negative ids, ids past the table and freed slots all give null, so callers need only one test.
VertexBuffer* Live(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < s_buffers.size() ? s_buffers[index] : nullptr;
}
// Takes the first free slot, so the id of a deleted buffer can come back for a new one. A full
// table grows from 0 to 32 entries, then doubles, and the first new entry is the old size: with 32
// live buffers the next id is 32.
int32_t NewSlot(VertexBuffer* b) {
  for (size_t i = 0; i < s_buffers.size(); ++i)
    if (!s_buffers[i]) return s_buffers[i] = b, static_cast<int32_t>(i);
  const size_t first = s_buffers.size();
  s_buffers.resize(first == 0 ? 32 : first * 2, nullptr);
  s_buffers[first] = b;
  return static_cast<int32_t>(first);
}
// Leaves the table alone: the caller must null the slot, or Live would hand out a dangling
// pointer. A frozen buffer arrives here with null data.
void Destroy(VertexBuffer* b) {
  MemoryManager::Free(b->data);
  if (b->gpu) b->gpu->ReleaseBuffer();
  delete b->gpu;
  delete b;
}

// Room for `bytes` more at the end: capacity + capacity/2 + stride, repeated until it fits.
bool Reserve(VertexBuffer* b, uint32_t stride, uint32_t bytes) {
  // The sum is taken in 64 bits so that it cannot wrap and pass for a small size.
  if (uint64_t(b->length) + bytes <= b->capacity) return true;
  // With capacity 32768 and stride 24 the first step gives 32768 + 16384 + 24 = 49176. Adding the
  // stride also gets a capacity of 0 moving, which growth by half alone would leave at 0 forever.
  uint64_t cap = b->capacity;
  while (cap < uint64_t(b->length) + bytes) cap = cap + cap / 2 + stride;
  // On either failure the buffer's pointer and capacity stay as they were, and the writers return
  // without storing anything.
  if (cap > 0x7FFFFFFFu) return false;
  void* p = MemoryManager::ReAlloc(b->data, cap, __FILE__, __LINE__);
  if (!p) return false;
  b->data = static_cast<uint8_t*>(p);
  b->capacity = static_cast<uint32_t>(cap);
  return true;
}

// ---- writers ------------------------------------------------------------------------------
enum class Match { Named, ByType };
// One row per writer builtin. The row index is the template argument of the F_Write functions, so
// name, argument count and encoding come from the same row.
struct Writer {
  const char* name;
  int argc;        // registered argument count
  // Encode reads 1 to 4 as that many floats, 5 as a packed 32-bit colour and 6 as four single
  // bytes.
  uint32_t type;   // element type written
  uint32_t usage;  // named writers: the usage
  // Named writers need an element with their usage and type; ByType writers take an element of
  // their type whatever its usage, and leave the usage field at 0.
  Match match;
};
const Writer kWriters[] = {
    {"vertex_position", 3, 2, 1, Match::Named},    {"vertex_position_3d", 4, 3, 1, Match::Named},
    {"vertex_colour", 3, 5, 2, Match::Named},      {"vertex_color", 3, 5, 2, Match::Named},
    {"vertex_argb", 2, 5, 2, Match::Named},        {"vertex_texcoord", 3, 2, 4, Match::Named},
    {"vertex_normal", 4, 3, 3, Match::Named},      {"vertex_float1", 2, 1, 0, Match::ByType},
    {"vertex_float2", 3, 2, 0, Match::ByType},     {"vertex_float3", 4, 3, 0, Match::ByType},
    {"vertex_float4", 5, 4, 0, Match::ByType},     {"vertex_ubyte4", 5, 6, 0, Match::ByType},
};
constexpr int kWriterCount = sizeof kWriters / sizeof kWriters[0];

// The element's bytes from the arguments after the buffer.
uint32_t Encode(const Writer& w, RValue* args, uint8_t out[16]) {
  // The checked and unchecked writers share this encoding; they differ only in where the bytes go.
  const uint32_t size = VertexFormat_TypeSize(w.type);
  if (w.type == 5) {
    uint32_t c = Arg_GetUInt32(args, 1);
    // vertex_argb has the same type and usage as the colour writers, so only its name sets it
    // apart: its value is stored whole. The others keep the low 24 bits and put alpha in the top
    // byte: colour 0x0000FF with alpha byte 0x80 becomes 0x800000FF.
    if (std::strcmp(w.name, "vertex_argb") != 0)
      c = (c & 0xFFFFFFu) | (Colour_AlphaByteTrunc(static_cast<float>(Arg_GetReal(args, 2))) << 24);
    std::memcpy(out, &c, 4);
  } else if (w.type == 6) {
    // Values are cut to their low byte, not clamped: 256 is stored as 0.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(Arg_GetUInt32(args, 1 + i));
  } else {
    // For the float types the type number is also the float count; type 4 fills all 16 bytes of
    // the output.
    for (uint32_t i = 0; i < w.type; ++i) {
      const float f = Arg_GetFloat(args, 1 + static_cast<int>(i));
      std::memcpy(out + 4 * i, &f, 4);
    }
  }
  return size;
}

bool Matches(const Writer& w, const VertexFormatElement& e) {
  // By type alone, vertex_float3 can fill a position as well as a normal, if both are of type 3.
  return w.match == Match::Named ? e.usage == w.usage && e.type == w.type : e.type == w.type;
}

void WriteChecked(const Writer& w, RValue& result, int argc, RValue* args) {
  // Checked mode finds the element in the format and writes it at its offset inside the current
  // vertex, so the order of calls does not decide the layout. The length moves on only when the
  // whole vertex is there.
  RValue_SetReal(&result, 0);
  if (argc != w.argc) return Error_Raise("VERTEX BUILDER: Illegal argument count");
  VertexBuffer* b = Live(Arg_GetInt32(args, 0));
  if (!b || b->frozen) return Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
  // F_Begin sets both fields and F_End clears both, so this refuses writes outside a begin/end
  // pair.
  if (b->buildingFormat == -1 || !b->building)
    return Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
  const VertexFormat* f = b->building;
  if (f->elements.empty()) return Error_Raise("VERTEX BUILDER: vertex format invalid\n\n");
  // Room for a whole vertex is made before its first element. The later elements need no check, as
  // the length stands still until the vertex is complete.
  if (b->writtenMask == 0 && !Reserve(b, f->byteSize, f->byteSize)) return;
  const VertexFormatElement* chosen = nullptr;
  bool passedOver = false;
  for (const VertexFormatElement& e : f->elements) {
    if (!Matches(w, e)) continue;
    // An element already written is skipped, so with two type 2 elements the first vertex_float2
    // call fills one and the second call the other. The flag only picks the error message when no
    // free match is left.
    if (b->writtenMask & e.bit) {
      passedOver = true;
      continue;
    }
    chosen = &e;
    break;
  }
  if (!chosen)
    return Error_Raise(passedOver ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                                  : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  b->writtenMask |= chosen->bit;
  // Looks for elements with a lower bit that are still unwritten: for bit 4 it tests bits 1 and 2.
  // It only warns, once per missing element, and the write goes ahead. ByType writers skip the
  // test.
  if (w.match == Match::Named)
    for (uint32_t bit = 1; bit < chosen->bit; bit <<= 1)
      if ((f->elementMask & bit) && !(b->writtenMask & bit))
        OutputConsoleOutput("warning - %s - vertex buffer is being filled out of order, should be filled in same order "
                            "as format declaration\n",
                            w.name);
  uint8_t bytes[16];
  Encode(w, args, bytes);
  // The length is the start of the unfinished vertex, and the offset places the element within it.
  std::memcpy(b->data + b->length + chosen->offset, bytes, VertexFormat_TypeSize(chosen->type));
  // All elements are in: the mask is cleared for the next vertex, and this one now counts.
  if (b->writtenMask == f->elementMask) {
    b->writtenMask = 0;
    ++b->vertexCount;
    b->length += f->byteSize;
  }
}

// Appends by size in declaration order. The buffer is still checked: a missing, frozen or
// unopened buffer is refused, never written through.
void WriteUnchecked(const Writer& w, int argc, RValue* args) {
  // Unlike checked mode, extra arguments are accepted; fewer would make Encode read past the end
  // of the list.
  if (argc < w.argc) return Error_Raise("VERTEX BUILDER: Illegal argument count");
  VertexBuffer* b = Live(Arg_GetInt32(args, 0));
  if (!b || b->frozen) return Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
  if (!b->building) return Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
  uint8_t bytes[16];
  const uint32_t size = Encode(w, args, bytes);
  // Asks for at least a full vertex, and for more when the element itself is larger than the
  // format's stride.
  if (!Reserve(b, b->building->byteSize, std::max(size, b->building->byteSize))) return;
  // The element is not compared with the format, so the script must call the writers in
  // declaration order with the declared types.
  std::memcpy(b->data + b->length, bytes, size);
  b->length += size;
  // Vertices are counted by calls: with three elements in the format, each third call completes
  // one.
  if (++b->elementIndex >= b->elementsPerVertex) {
    ++b->vertexCount;
    b->elementIndex = 0;
  }
}

// Each K makes a separate function with the plain builtin signature, which is how a function
// without a row parameter knows its row.
template <int K>
VB_BUILTIN(F_WriteChecked) {
  WriteChecked(kWriters[K], result, argc, args);
}
template <int K>
VB_BUILTIN(F_WriteUnchecked) {
  (void)result;
  WriteUnchecked(kWriters[K], argc, args);
}

// ---- buffers -------------------------------------------------------------------------------
VB_BUILTIN(F_CreateBuffer) {
  (void)args;
  if (argc != 0) return Error_Raise("vertex_create_buffer: Illegal argument count");
  RValue_SetReal(&result, VertexBuffer_Create(32768));
}
VB_BUILTIN(F_CreateBufferExt) {
  const uint32_t size = argc > 0 ? Arg_GetUInt32(args, 0) : 0;
  // A missing or small size still gives 256 bytes.
  RValue_SetReal(&result, VertexBuffer_Create(std::max<uint32_t>(size, 256)));
}
VB_BUILTIN(F_DeleteBuffer) {
  // The result is -1 on success too, so it tells a script nothing about whether the delete worked.
  RValue_SetReal(&result, -1);
  if (argc != 1) return Error_Raise("vertex_delete_buffer: Illegal argument count");
  const uint32_t index = Arg_GetUInt32(args, 0);
  // A negative id turns into a huge unsigned number and fails the range test.
  VertexBuffer* b = index < s_buffers.size() ? s_buffers[index] : nullptr;
  if (!b) return Error_Raise("vertex_delete_buffer: Invalid vertex buffer specified");
  Destroy(b);
  // The slot is emptied, not erased, which keeps the ids of the other buffers valid.
  s_buffers[index] = nullptr;
}
VB_BUILTIN(F_Begin) {
  (void)result;
  // A missing argument becomes -1, which Live answers with null.
  VertexBuffer* b = Live(argc > 0 ? Arg_GetInt32(args, 0) : -1);
  if (!b || b->frozen) return Error_Raise("Illegal vertex buffer specified");
  const int32_t id = argc > 1 ? Arg_GetInt32(args, 1) : -1;
  VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(id));
  if (!f) return Error_Raise("Illegal vertex format specified");
  // Starts the contents over but keeps the memory, so a buffer refilled every frame does not
  // allocate again once it is large enough. The mask serves the checked writers, the two element
  // counters the unchecked ones.
  b->writtenMask = 0;
  b->buildingFormat = id;
  b->length = 0;
  b->vertexCount = 0;
  b->elementIndex = 0;
  b->elementsPerVertex = static_cast<uint32_t>(f->elementCount);
  // The format is held by pointer until F_End, so it must stay alive while the buffer is open.
  b->building = f;
}
VB_BUILTIN(F_End) {
  (void)result;
  VertexBuffer* b = Live(argc > 0 ? Arg_GetInt32(args, 0) : -1);
  if (!b || b->frozen) return Error_Raise("Illegal vertex buffer specified.");
  // Set bits mean that the checked writers left a vertex half done; the buffer then stays open so
  // that the script can complete it.
  if (b->writtenMask != 0) return Error_Raise("Must finish writing vertex before end.");
  // From here on the contents have a format, which Submit and FreezeBuiltin require.
  b->contentsFormat = b->buildingFormat;
  b->buildingFormat = -1;
  b->writtenMask = 0;
  b->building = nullptr;
}

// Device texture of a texture argument: -1 none, a page of the table, or a live page entry's
// page; a page whose image has not arrived yet gives none (drawn untextured). Anything else
// is refused (false), never followed as an address.
bool SubmitTexture(int64_t value, D3DTexture** out) {
  *out = nullptr;
  if (value == -1) return true;
  // Small numbers are tried as page ids before the value is considered as an address.
  if (value >= 0 && value < GR_Texture_Count() && GR_Texture_GetLoadedPage(static_cast<int>(value))) {
    // The load is asked for before the device texture is fetched, since pages are decoded on first
    // use.
    GR_Texture_EnsureLoaded(static_cast<int>(value), false, false, false, true);
    return (*out = GR_Texture_GetD3DTexture(static_cast<int>(value))), true;
  }
  // The cast alone reads nothing; the pointer is followed only after the registry has confirmed
  // it.
  const auto* e = reinterpret_cast<const TexturePageEntry*>(static_cast<uintptr_t>(value));
  if (!GR_TexturePageEntry_IsLive(e)) return false;
  GR_Texture_EnsureLoaded(e->page, false, false, false, true);
  *out = GR_Texture_GetD3DTexture(e->page);
  return true;
}

// Moves the vertices to a GPU buffer and gives up the CPU copy. The buffer is changed only after
// creation has succeeded, so after a failure it can still be submitted from memory.
bool Freeze(VertexBuffer* b) {
  auto* gpu = new VertexBufferD3D();
  if (b->vertexCount <= 0 || !gpu->Create(static_cast<uint32_t>(b->contentsFormat), static_cast<uint32_t>(b->vertexCount), 0)) {
    gpu->ReleaseBuffer();
    delete gpu;
    return false;
  }
  gpu->Upload(b->data, b->length);
  b->gpu = gpu;
  // This flag makes the writers, F_Begin and F_End refuse the buffer. The vertex count is kept,
  // because drawing needs it.
  b->frozen = true;
  MemoryManager::Free(b->data);
  b->data = nullptr;
  b->capacity = 0;
  return true;
}

void SubmitBatched(VertexBuffer* b, int32_t kind, D3DTexture* texture, uint32_t format, uint32_t stride) {
  const uint32_t count = static_cast<uint32_t>(b->vertexCount);
  const uint32_t limit = VertexBuilder_GetMaxBatchBytes();
  // Never reads past the written bytes: 10 vertices of stride 24 need 240, so with a length of 200
  // nothing is drawn.
  if (count == 0 || uint64_t(count) * stride > b->length) return;
  // Both tests are strict: 16383 vertices may go out in one batch, 16384 take the path below.
  if (uint64_t(count) * stride < limit && count < kMaxBatchVertices) {
    std::memcpy(VertexBuilder_AllocVerts(kind, texture, format, static_cast<int>(count)), b->data, count * stride);
    return;
  }
  // Vertices per primitive for the kinds that can be cut into independent batches. The remaining
  // kinds give 0 and are dropped with a console message when too large.
  const uint32_t perPrimitive = kind == 1 ? 1 : kind == 2 ? 2 : kind == 4 ? 3 : 0;
  if (perPrimitive == 0) return DebugConsoleOutput("vertex_submit()::size exceeds maximum allowable size\n");
  uint32_t chunk = std::min(limit / stride, kMaxBatchVertices);
  // A batch must end on a whole primitive, or one would be torn across two batches: for kind 4,
  // 16384 becomes 16383, which is 5461 groups of three.
  chunk -= chunk % perPrimitive;
  // A chunk of 0 would keep the loop below from ever advancing.
  if (chunk == 0) return;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(count - done, chunk);
    std::memcpy(VertexBuilder_AllocVerts(kind, texture, format, static_cast<int>(n)), b->data + uint64_t(done) * stride,
                uint64_t(n) * stride);
    done += n;
  }
}

// The checks are the same in both modes (a wrong buffer or kind is never followed); checked
// mode also counts the arguments.
void Submit(bool checked, RValue& result, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  // Unchecked mode tolerates extra arguments, but three must be there because all three are read.
  if (checked ? argc != 3 : argc < 3) return Error_Raise("vertex_submit: Illegal argument count");
  VertexBuffer* b = Live(Arg_GetInt32(args, 0));
  if (!b) return Error_Raise("vertex_submit: Illegal vertex buffer specified.");
  if (b->contentsFormat == -1) return Error_Raise("vertex_submit: Must finish with vertex_end() before submitting.");
  const int32_t kind = Arg_GetInt32(args, 1);
  // Kind 6 is accepted only for buffers still in memory; frozen ones stop at 5.
  if (kind < 1 || kind > (b->frozen ? 5 : 6)) return Error_Raise("vertex_submit: Primitive type error.");
  D3DTexture* texture = nullptr;
  if (!SubmitTexture(Arg_GetPtrOrNumber(args, 2), &texture)) return Error_Raise("Illegal texture supplied.");
  const uint32_t format = static_cast<uint32_t>(b->contentsFormat);
  if (b->frozen) {
    if (!b->gpu) {
      b->gpu = new VertexBufferD3D();
      b->gpu->Create(format, static_cast<uint32_t>(b->vertexCount), 0);
    }
    // Vertices already waiting in the builder go out first, so the frozen buffer is drawn after
    // what was submitted before it.
    VertexBuilder_Flush();
    VertexBuilder_DrawBuffer(kind, static_cast<uint32_t>(b->vertexCount), 0, format, texture, b->gpu);
    return;
  }
  // The id is looked up again at submit time, so a format that no longer exists is reported rather
  // than used.
  const VertexFormat* f = VertexFormat_Find(format);
  if (!f) return Error_Raise("vertex_submit: vertex format invalid");
  if (!VertexFormat_HasPositionColour(f->usageMask))
    return Error_Raise("vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need "
                       "position and colour)");
  SubmitBatched(b, kind, texture, format, f->byteSize);
}
VB_BUILTIN(F_SubmitChecked) { Submit(true, result, argc, args); }
VB_BUILTIN(F_SubmitUnchecked) { Submit(false, result, argc, args); }

void FreezeBuiltin(bool checked, RValue& result, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  if (checked ? argc != 1 : argc < 1) return Error_Raise("vertex_freeze: Illegal argument count");
  VertexBuffer* b = Live(Arg_GetInt32(args, 0));
  if (!b || b->frozen) return Error_Raise("vertex_freeze: Illegal vertex buffer specified.");
  // The buffer must be closed now and must have been closed with a format before; one filled by
  // FromBytes meets this without begin and end.
  if (b->buildingFormat != -1 || b->contentsFormat == -1)
    return Error_Raise("vertex_freeze: must end the vertex builder first");
  // A result still at -1 without an error raised means the GPU buffer could not be made, for
  // instance for an empty vertex buffer.
  if (Freeze(b)) RValue_SetReal(&result, 0);
}
VB_BUILTIN(F_FreezeChecked) { FreezeBuiltin(true, result, argc, args); }
VB_BUILTIN(F_FreezeUnchecked) { FreezeBuiltin(false, result, argc, args); }

VB_BUILTIN(F_GetNumber) {
  RValue_SetReal(&result, 0);
  if (argc != 1) return Error_Raise("vertex_get_number: Illegal argument count");
  VertexBuffer* b = Live(Arg_GetInt32(args, 0));
  if (!b) return Error_Raise("vertex_get_number: specified vertex buffer doesn't exists");
  // Counts complete vertices only, also while the buffer is still open.
  RValue_SetReal(&result, b->vertexCount);
}
VB_BUILTIN(F_GetBufferSize) {
  VertexBuffer* b = Live(argc > 0 ? Arg_GetInt32(args, 0) : -1);
  if (!b) {
    RValue_SetReal(&result, -1);
    return Error_Raise("Vertex Buffer index is out of range");
  }
  // This is the allocated size, not the bytes written; a frozen buffer gives 0, as its memory was
  // freed.
  RValue_SetReal(&result, b->capacity);
}

// A vertex buffer holding `bytes` copied out of a general buffer; -1 when it cannot be made.
int32_t FromBytes(uint32_t capacity, uint32_t format, int32_t count, const IBuffer* source, int64_t offset,
                  int64_t bytes) {
  const int32_t index = VertexBuffer_Create(capacity);
  VertexBuffer* b = Live(index);
  if (!b || (bytes > 0 && !b->data)) return -1;
  // Relies on FromBuffer having checked offset and byte count; a wrapping source may run past its
  // end and continue at its start.
  if (bytes > 0)
    Buffer_CopyMemoryWrapped(b->data, b->capacity, source->m_data, source->m_size, offset, bytes, 0, false,
                             source->m_type == BUFFER_WRAP);
  b->length = static_cast<uint32_t>(bytes);
  b->vertexCount = count;
  // Setting the contents format directly stands in for begin and end, so the buffer can be
  // submitted or frozen at once.
  b->contentsFormat = static_cast<int32_t>(format);
  return index;
}

void FromBuffer(bool ext, RValue& result, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  const char* name = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
  if (argc != (ext ? 4 : 2)) return Error_Raise("%s: Illegal argument count", name);
  const IBuffer* source = Buffer_Get(Arg_GetInt32(args, 0));
  if (!source) return Error_Raise("%s: specified buffer doesn't exists", name);
  const int32_t id = Arg_GetInt32(args, 1);
  const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(id));
  // A stride of 0 must be refused here, because the vertex count below is a division by it.
  if (!f || f->byteSize == 0) return Error_Raise("%s: specified vertex format doesn't exist", name);
  const int64_t stride = f->byteSize;
  int32_t index;
  if (!ext) {
    // The used size is capped at the real size, so the copy stays inside the source.
    const int64_t used = std::min(source->m_usedSize, source->m_size);
    // Every used byte is copied, but only whole vertices count: 100 bytes at stride 24 give 4
    // vertices and a length of 100.
    index = FromBytes(static_cast<uint32_t>(std::max<int64_t>(used, 256)), static_cast<uint32_t>(id),
                      static_cast<int32_t>(used / stride), source, 0, used);
  } else {
    // Offset and count come from the script: negative, overflowing or past the end of a
    // buffer that does not wrap, nothing is copied.
    const int64_t offset = Arg_GetInt64(args, 2), count = Arg_GetInt32(args, 3);
    // The count comes from a 32-bit read and the stride is 32 bits wide, so the 64-bit product
    // cannot overflow.
    const int64_t bytes = count * stride;
    // An empty source never counts as wrapping, which keeps the modulo below from dividing by
    // zero.
    const bool wraps = source->m_type == BUFFER_WRAP && source->m_size > 0;
    // With size 100, offset 60 and 2 vertices of stride 24 the end is 108: refused for a plain
    // buffer, accepted for a wrapping one.
    if (offset < 0 || count < 0 || bytes > 0x7FFFFFFF || (!wraps && offset + bytes > source->m_size) ||
        (wraps && bytes > 0 && offset > source->m_size))
      return Error_Raise("%s: could not create vertex buffer", name);
    // A wrapping offset equal to the size is allowed and becomes 0.
    index = FromBytes(static_cast<uint32_t>(bytes), static_cast<uint32_t>(id), static_cast<int32_t>(count), source,
                      wraps ? offset % source->m_size : offset, bytes);
  }
  if (index < 0) return Error_Raise("%s: could not create vertex buffer", name);
  RValue_SetReal(&result, index);
}
VB_BUILTIN(F_FromBuffer) { FromBuffer(false, result, argc, args); }
VB_BUILTIN(F_FromBufferExt) { FromBuffer(true, result, argc, args); }

template <int... K>
void BindWriters(bool add, bool checked, std::integer_sequence<int, K...>) {
  // The pack expands in order from 0, so fns[i] always belongs to kWriters[i].
  const BuiltinFunction fns[] = {(checked ? F_WriteChecked<K> : F_WriteUnchecked<K>)...};
  for (int i = 0; i < kWriterCount; ++i) {
    if (add)
      Function_Add(kWriters[i].name, fns[i], kWriters[i].argc);
    else
      Function_Replace(kWriters[i].name, fns[i]);
  }
}

}  // namespace

int32_t VertexBuffer_Create(uint32_t capacity) {
  auto* b = new VertexBuffer();
  // If the allocation fails the buffer still gets an id, but its capacity of 0 keeps Reserve from
  // treating the missing memory as room.
  b->data = static_cast<uint8_t*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, true));
  b->capacity = b->data ? capacity : 0;
  return NewSlot(b);
}

VertexBuffer* VertexBuffer_Get(int32_t index) { return Live(index); }

// Swaps the writers, submit and freeze between their two versions; the other builtins have only
// one. The buffers themselves are not touched, so existing ids stay valid.
void VertexBuffer_SetReleaseMode(bool checked) {
  BindWriters(false, checked, std::make_integer_sequence<int, kWriterCount>());
  Function_Replace("vertex_submit", checked ? F_SubmitChecked : F_SubmitUnchecked);
  Function_Replace("vertex_freeze", checked ? F_FreezeChecked : F_FreezeUnchecked);
}

// Drops only the device objects. The table, the ids and any CPU bytes remain.
void VertexBuffer_ReleaseAllD3D() {
  for (VertexBuffer* b : s_buffers)
    if (b && b->gpu) {
      b->gpu->ReleaseBuffer();
      delete b->gpu;
      // Cleared so that Destroy does not release the same object again.
      b->gpu = nullptr;
    }
}

void VertexBuffer_FreeAll() {
  // Iterates by reference so that the null reaches the table itself.
  for (VertexBuffer*& b : s_buffers)
    if (b) Destroy(b), b = nullptr;
  s_buffers.clear();
}

// Registration starts in checked mode; VertexBuffer_SetReleaseMode changes that later.
void VertexBuffer_RegisterFunctions() {
  Function_Add("vertex_create_buffer", F_CreateBuffer, 0);
  Function_Add("vertex_create_buffer_ext", F_CreateBufferExt, 1);
  Function_Add("vertex_delete_buffer", F_DeleteBuffer, 1);
  Function_Add("vertex_begin", F_Begin, 2);
  Function_Add("vertex_end", F_End, 1);
  BindWriters(true, true, std::make_integer_sequence<int, kWriterCount>());
  Function_Add("vertex_submit", F_SubmitChecked, 3);
  Function_Add("vertex_freeze", F_FreezeChecked, 1);
  Function_Add("vertex_get_number", F_GetNumber, 1);
  Function_Add("vertex_get_buffer_size", F_GetBufferSize, 1);
  Function_Add("vertex_create_buffer_from_buffer", F_FromBuffer, 2);
  Function_Add("vertex_create_buffer_from_buffer_ext", F_FromBufferExt, 4);
}

void VertexBuffer_InstallBufferServices() {
  g_BufferVertexBuffers.find = [](int32_t index, BufferVertexSource* out) {
    // For a missing buffer the answer is false and the output is left untouched.
    const VertexBuffer* b = Live(index);
    if (!b) return false;
    // A buffer without finished contents, or whose format is gone, reports a stride of 0, so
    // callers must test it before dividing.
    const VertexFormat* f = b->contentsFormat == -1 ? nullptr : VertexFormat_Find(static_cast<uint32_t>(b->contentsFormat));
    // The pointer is lent, not copied: growing, freezing or deleting the buffer ends its validity.
    // It is null once the buffer is frozen.
    out->bytes = b->data;
    out->vertexCount = b->vertexCount;
    out->stride = f ? f->byteSize : 0;
    out->frozen = b->frozen;
    return true;
  };
}
