// The buffer builtins (all but the asynchronous ones) and their registration.
#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Data_Structures_Args.h"

using dsargs::Arg;
using dsargs::Int;

namespace {

// The buffer the argument names, or null after "Illegal Buffer Index %d".
IBuffer* Find(int argc, RValue* args, int i) {
  int32_t index = Int(argc, args, i);
  IBuffer* b = Buffer_Get(index);
  // The callers stop on null, so a bad index leaves their result at whatever they set before
  // calling.
  if (b == nullptr) Error_Raise("Illegal Buffer Index %d", index);
  return b;
}
int64_t Int64(int argc, RValue* args, int i) { return Arg_GetInt64(Arg(argc, args, i), 0); }
const char* Str(int argc, RValue* args, int i) { return Arg_GetString(Arg(argc, args, i), 0); }
void SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }

// buffer_exists and its kind: the index of an occupied slot named by a number-like value.
IBuffer* Named(int argc, RValue* args) {
  RValue* v = Arg(argc, args, 0);
  // Other kinds of value give null without an error, which lets buffer_exists answer false for an
  // argument that is no number at all.
  switch (v->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      return Buffer_Get(RValue_ToInt32(v));
    default:
      return nullptr;
  }
}

DS_BUILTIN(F_Create) {
  // Set first, so that the error returns below leave -1 as the answer.
  SetReal(result, -1);
  int32_t size = Int(argc, args, 0), type = Int(argc, args, 1), alignment = Int(argc, args, 2);
  if (size < 0) return Error_Raise("buffer_create: Illegal size %d", size);
  if (alignment < 1 || alignment > 1024) return Error_Raise("buffer_create: Illegal alignment size %d", alignment);
  SetReal(result, Buffer_Create(size, type, alignment));
}
DS_BUILTIN(F_Delete) {
  RValue* v = Arg(argc, args, 0);
  IBuffer* b = Named(argc, args);
  // A buffer that is already gone is passed over in silence, unlike in the builtins that use Find.
  if (b == nullptr) return;
  // An asynchronous load that is still waiting holds such a use and gives it back when it
  // completes.
  if (b->m_useCount > 0) return Error_Raise("Cannot delete buffer, it's in use by %d others", b->m_useCount);
  Buffer_Free(RValue_ToInt32(v));
}
DS_BUILTIN(F_Write) {
  if (IBuffer* b = Find(argc, args, 0)) SetReal(result, b->Write(Int(argc, args, 1), Arg(argc, args, 2)));
}
DS_BUILTIN(F_Read) {
  SetReal(result, 0);
  IBuffer* b = Find(argc, args, 0);
  if (!b) return;
  // Read puts its value straight into result. On failure result may hold an error code instead, so
  // it is tested for -3 first and then replaced by 0, and the script never sees the code.
  if (b->Read(Int(argc, args, 1), &result) != 0) {
    if (result.kind == VALUE_REAL && result.val == -3)
      OutputConsoleOutput("Attempting to read from outside the buffer, returning 0\n");
    SetReal(result, 0);
  }
}
DS_BUILTIN(F_Poke) {
  if (IBuffer* b = Find(argc, args, 0)) b->Poke(Int64(argc, args, 1), Int(argc, args, 2), Arg(argc, args, 3));
}
DS_BUILTIN(F_Peek) {
  if (IBuffer* b = Find(argc, args, 0)) b->Peek(Int64(argc, args, 1), Int(argc, args, 2), &result);
}
DS_BUILTIN(F_Seek) {
  SetReal(result, -1);
  if (IBuffer* b = Find(argc, args, 0)) SetReal(result, double(b->Seek(Int(argc, args, 1), Int64(argc, args, 2))));
}
// A save that wrote nothing answers -1; the earlier file stays as it was.
void Save(RValue& result, IBuffer* b, const char* name, int64_t offset, int64_t size) {
  if (b->Save(name, offset, size)) {
    SetReal(result, 0);
  } else {
    DebugConsoleOutput("buffer_save: could not write %s\n", name ? name : "");
    SetReal(result, -1);
  }
}
DS_BUILTIN(F_Save) {
  // Shares Save with buffer_save_ext, passing offset 0 and size -1 where that one takes both from
  // the script.
  if (IBuffer* b = Find(argc, args, 0)) Save(result, b, Str(argc, args, 1), 0, -1);
}
DS_BUILTIN(F_SaveExt) {
  if (IBuffer* b = Find(argc, args, 0)) Save(result, b, Str(argc, args, 1), Int64(argc, args, 2), Int64(argc, args, 3));
}
DS_BUILTIN(F_Load) {
  const char* name = Str(argc, args, 0);
  // The buffer gets its index only after the load has worked, so a failure uses up no slot and a
  // plain delete is enough.
  auto* b = new Buffer_Standard();
  if (!b->Load(name, 0, -1, 0)) {
    delete b;
    DebugConsoleOutput("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name ? name : "");
    return SetReal(result, -1);
  }
  SetReal(result, Buffer_Place(b));
}
DS_BUILTIN(F_LoadExt) {
  // Loads into an existing buffer, with the script's last argument as the place to put the bytes.
  // The source range is fixed at 0 and -1, where buffer_load_partial lets the script choose it.
  if (IBuffer* b = Find(argc, args, 0)) b->Load(Str(argc, args, 1), 0, -1, Int64(argc, args, 2));
}
DS_BUILTIN(F_LoadPartial) {
  if (IBuffer* b = Find(argc, args, 0))
    b->Load(Str(argc, args, 1), Int64(argc, args, 2), Int64(argc, args, 3), Int64(argc, args, 4));
}
DS_BUILTIN(F_Copy) {
  SetReal(result, 0);
  // The script's order is source, offset, size, destination, destination offset. Both indexes are
  // checked before any byte moves, each with its own message.
  int32_t si = Int(argc, args, 0), di = Int(argc, args, 3);
  IBuffer* src = Buffer_Get(si);
  if (!src) return Error_Raise("Illegal Source Buffer Index %d", si);
  IBuffer* dst = Buffer_Get(di);
  if (!dst) return Error_Raise("Illegal Destination Buffer Index %d", di);
  if (src == dst) return Error_Raise("Source and Destination buffers can't be the same");
  src->Copy(Int64(argc, args, 1), Int64(argc, args, 2), dst, Int64(argc, args, 4));
}
DS_BUILTIN(F_Exists) { RValue_SetBool(&result, Named(argc, args) != nullptr); }
DS_BUILTIN(F_GetType) {
  IBuffer* b = Named(argc, args);
  SetReal(result, b ? b->m_type : -1);
}
DS_BUILTIN(F_GetAlignment) {
  IBuffer* b = Named(argc, args);
  SetReal(result, b ? b->m_alignment : -1);
}
DS_BUILTIN(F_Fill) {
  // The script gives offset, type, value and size, while Fill wants the size second, hence
  // argument 4 ahead of 2 and 3.
  if (IBuffer* b = Find(argc, args, 0))
    b->Fill(Int64(argc, args, 1), Int64(argc, args, 4), Int(argc, args, 2), Arg(argc, args, 3), -1, true);
}
DS_BUILTIN(F_GetSize) {
  SetReal(result, -1);
  if (IBuffer* b = Find(argc, args, 0)) SetReal(result, double(b->m_size));
}
DS_BUILTIN(F_Tell) {
  SetReal(result, -1);
  if (IBuffer* b = Find(argc, args, 0)) SetReal(result, double(b->m_position));
}
DS_BUILTIN(F_Resize) {
  IBuffer* b = Find(argc, args, 0);
  if (!b) return;
  int64_t size = Int64(argc, args, 1);
  // Size 0 is allowed. The value is taken as 64 bits, so a too large one is refused here instead
  // of being cut down to something that looks valid.
  if (size < 0 || size > kBufferMaxSize) return Error_Raise("buffer_resize: Illegal size %lld", (long long)size);
  // A sound made from the buffer plays its bytes where they lie.
  if (b->m_useCount > 0) return Error_Raise("Cannot resize buffer, it's in use by %d others", b->m_useCount);
  b->Resize(size);
}
using RangeOp = void (IBuffer::*)(RValue*, int64_t, int64_t);
// Turns a member function of the form (result, offset, size) into a builtin of its own. The member
// is a template argument, so each use gives a separate function with the signature Function_Add
// takes. The MD5, SHA1, CRC32 and Base64 encoding builtins are made this way.
template <RangeOp Op>
DS_BUILTIN(F_Range) {
  if (IBuffer* b = Find(argc, args, 0)) (b->*Op)(&result, Int64(argc, args, 1), Int64(argc, args, 2));
}
DS_BUILTIN(F_Base64Decode) {
  SetReal(result, -1);
  // As in F_Load, the buffer is placed only once it has content; text that fails to decode leaves
  // -1.
  auto* b = new Buffer_Standard();
  if (!b->DecodeBase64(Str(argc, args, 0), 0, -1)) {
    delete b;
    return;
  }
  SetReal(result, Buffer_Place(b));
}
DS_BUILTIN(F_Base64DecodeExt) {
  // Decodes into an existing buffer at the given offset, so no index is returned.
  if (IBuffer* b = Find(argc, args, 0)) b->DecodeBase64(Str(argc, args, 1), Int64(argc, args, 2), -1);
}
DS_BUILTIN(F_SizeOf) { SetReal(result, Buffer_TypeSize(Int(argc, args, 0))); }
DS_BUILTIN(F_GetAddress) {
  // The address is that of the bytes at this moment. It does not add to m_useCount, so nothing
  // keeps the buffer from being deleted or resized while a script still holds it.
  if (IBuffer* b = Find(argc, args, 0)) RValue_SetPtr(&result, b->m_data);
}
bool SurfaceExists(int32_t surface) {
  // A hook that is not set counts as a missing surface, so without one both surface builtins stop
  // with this error.
  if (g_BufferSurfaces.exists && g_BufferSurfaces.exists(surface)) return true;
  Error_Raise("surface does not exist %d", surface);
  return false;
}
DS_BUILTIN(F_GetSurface) {
  IBuffer* b = Find(argc, args, 0);
  if (!b || !SurfaceExists(Int(argc, args, 1))) return;
  // GetSurface takes no offset, so the position is set to it first. SetSurface gets its offset as
  // an argument instead.
  b->Seek(0, Int64(argc, args, 2));
  b->GetSurface(Int(argc, args, 1));
}
DS_BUILTIN(F_SetSurface) {
  IBuffer* b = Find(argc, args, 0);
  if (b && SurfaceExists(Int(argc, args, 1))) b->SetSurface(Int(argc, args, 1), Int64(argc, args, 2));
}
DS_BUILTIN(F_SetUsedSize) {
  IBuffer* b = Find(argc, args, 0);
  if (!b) return;
  int64_t size = Int64(argc, args, 1);
  if (size < 0) return Error_Raise("Illegal size passed to buffer_set_used_size %lld", (long long)size);
  // The used size can only grow here, and never past the buffer. With 40 of 100 bytes used, asking
  // for 60 gives 60, for 20 keeps 40, and for 500 gives 100.
  b->m_usedSize = std::min(std::max(b->m_usedSize, size), b->m_size);
}

// The checks every vertex-buffer builtin makes; prefix names the builtin in its messages.
bool Vertices(int32_t vb, const char* prefix, const char* verb, BufferVertexSource* v) {
  // find fills *v, which the callers use only after this function has returned true.
  if (!g_BufferVertexBuffers.find || !g_BufferVertexBuffers.find(vb, v)) {
    // The verb "copy" selects the wording of buffer_copy_from_vertex_buffer; the two create
    // builtins get the other.
    Error_Raise(std::strcmp(verb, "copy") == 0 ? "%sIllegal Vertex Buffer Index" : "%sSpecified vertex buffer doesn't exist.",
                prefix);
    return false;
  }
  if (v->frozen) {
    // Gives "Can't copy from frozen vertex buffer." or "Can't create buffer from frozen vertex
    // buffer.", after the prefix.
    Error_Raise("%sCan't %s %s frozen vertex buffer.", prefix, verb, std::strcmp(verb, "copy") == 0 ? "from" : "buffer from");
    return false;
  }
  // From here on the callers can count on at least one vertex and a stride above 0, so their byte
  // counts are never zero or negative.
  if (v->vertexCount <= 0 || v->stride <= 0) {
    Error_Raise("%sCan't %s %s empty vertex buffer.", prefix, verb, std::strcmp(verb, "copy") == 0 ? "from" : "buffer from");
    return false;
  }
  return true;
}
DS_BUILTIN(F_CreateFromVertexBuffer) {
  SetReal(result, -1);
  BufferVertexSource v;
  const char* p = "buffer_create_from_vertex_buffer: ";
  // The source is checked before a buffer is created, so a bad vertex buffer leaves no empty
  // buffer behind.
  if (!Vertices(Int(argc, args, 0), p, "create", &v)) return;
  int32_t alignment = Int(argc, args, 2);
  if (alignment < 1 || alignment > 1024) return Error_Raise("%sIllegal alignment size", p);
  int32_t index = Buffer_Create(v.stride * v.vertexCount, Int(argc, args, 1), alignment);
  // Creation is judged by looking the index up, not by its value, since the copy below needs the
  // buffer itself.
  if (Buffer_Get(index) == nullptr) return Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
  Buffer_CopyMemory(Buffer_Get(index), v.bytes, v.stride * v.vertexCount, 0, -1, 0, false, false, false);
  SetReal(result, index);
}
DS_BUILTIN(F_CreateFromVertexBufferExt) {
  SetReal(result, -1);
  BufferVertexSource v;
  const char* p = "buffer_create_from_vertex_buffer_ext: ";
  if (!Vertices(Int(argc, args, 0), p, "create", &v)) return;
  int32_t alignment = Int(argc, args, 2);
  if (alignment < 1 || alignment > 1024) return Error_Raise("%sIllegal alignment size", p);
  int64_t first = Int(argc, args, 3), count = Int(argc, args, 4);
  if (count <= 0) return Error_Raise("%sSpecified number of verts invalid.", p);
  if (first < 0 || first >= v.vertexCount) return Error_Raise("%sSpecified start vertex out of range.", p);
  // Too high a count is cut to what is left: of 100 vertices, a start of 90 and a count of 20 give
  // 10. The start was checked just before, so at least one vertex remains.
  count = std::min(count, v.vertexCount - first);
  int32_t index = Buffer_Create(count * v.stride, Int(argc, args, 1), alignment);
  if (Buffer_Get(index) == nullptr) return Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
  // The source pointer is moved to the first wanted vertex, and the length covers just the wanted
  // ones, so the source offset stays 0.
  Buffer_CopyMemory(Buffer_Get(index), v.bytes + first * v.stride, count * v.stride, 0, -1, 0, false, false, false);
  SetReal(result, index);
}
DS_BUILTIN(F_CopyFromVertexBuffer) {
  SetReal(result, 0);
  BufferVertexSource v;
  const char* p = "buffer_copy_from_vertex_buffer: ";
  if (!Vertices(Int(argc, args, 0), p, "copy", &v)) return;
  int64_t first = Int(argc, args, 1), count = Int(argc, args, 2);
  if (count <= 0) return Error_Raise("%sSpecified number of verts invalid.", p);
  if (first < 0 || first >= v.vertexCount) return Error_Raise("%sSpecified start vertex out of range.", p);
  count = std::min(count, v.vertexCount - first);
  IBuffer* dst = Buffer_Get(Int(argc, args, 3));
  if (!dst) return Error_Raise("%sIllegal Destination Buffer Index", p);
  // Here the whole vertex block is passed, with the range given as a byte offset and size: with a
  // stride of 20, first 3 and count 2 mean 40 bytes from offset 60. The last flag but one is set
  // only for a BUFFER_WRAP destination.
  Buffer_CopyMemory(dst, v.bytes, v.stride * v.vertexCount, first * v.stride, count * v.stride, Int64(argc, args, 4),
                    true, dst->m_type == BUFFER_WRAP, false);
}
// The compressed or inflated bytes as a new buffer of the source's type and alignment.
void NewFrom(RValue& result, IBuffer* source, uint8_t* block, int64_t length) {
  SetReal(result, -1);
  // A null block means that the operation failed, and the -1 set above is the answer.
  if (block == nullptr) return;
  bool fast = source->m_type == BUFFER_FAST;
  // The flag is true for all types but BUFFER_FAST, and the block then belongs to the new buffer.
  // For BUFFER_FAST it remains ours and is freed below, after the buffer has been made. Freeing it
  // in the other case would pull the bytes from under that buffer.
  SetReal(result, Buffer_CreateFromMemory(block, length, !fast, source->m_type, source->m_alignment));
  if (fast) MemoryManager::Free(block);
}
DS_BUILTIN(F_Compress) {
  // NewFrom sets -1 again; this one is for the return on a bad index.
  SetReal(result, -1);
  IBuffer* b = Buffer_Get(Int(argc, args, 0));
  if (!b) return Error_Raise("Error in buffer_compress(): Illegal Buffer Index");
  int64_t length = 0;
  // The source is only read from here on: the result goes into a new buffer, and length tells
  // NewFrom how many bytes the block holds.
  uint8_t* block = b->Compress(Int64(argc, args, 1), Int64(argc, args, 2), &length);
  NewFrom(result, b, block, length);
}
DS_BUILTIN(F_Decompress) {
  SetReal(result, -1);
  IBuffer* b = Buffer_Get(Int(argc, args, 0));
  if (!b) return Error_Raise("Error in buffer_decompress(): Illegal Buffer Index");
  int64_t length = 0;
  // Takes no range, unlike Compress.
  uint8_t* block = b->Decompress(&length);
  NewFrom(result, b, block, length);
}

}  // namespace

// The last number is the count of script arguments and has to agree with the indexes the function
// reads: buffer_fill reads 0 to 4, so it is added with 5.
void Buffer_RegisterBuiltins() {
  Function_Add("buffer_create", F_Create, 3);
  Function_Add("buffer_delete", F_Delete, 1);
  Function_Add("buffer_write", F_Write, 3);
  Function_Add("buffer_read", F_Read, 2);
  Function_Add("buffer_poke", F_Poke, 4);
  Function_Add("buffer_peek", F_Peek, 3);
  Function_Add("buffer_seek", F_Seek, 3);
  Function_Add("buffer_save", F_Save, 2);
  Function_Add("buffer_save_ext", F_SaveExt, 4);
  Function_Add("buffer_load", F_Load, 1);
  Function_Add("buffer_load_ext", F_LoadExt, 3);
  Function_Add("buffer_load_partial", F_LoadPartial, 5);
  Buffer_RegisterAsyncBuiltins();
  Function_Add("buffer_copy", F_Copy, 5);
  Function_Add("buffer_exists", F_Exists, 1);
  Function_Add("buffer_get_type", F_GetType, 1);
  Function_Add("buffer_get_alignment", F_GetAlignment, 1);
  Function_Add("buffer_fill", F_Fill, 5);
  Function_Add("buffer_get_size", F_GetSize, 1);
  Function_Add("buffer_tell", F_Tell, 1);
  Function_Add("buffer_resize", F_Resize, 2);
  // The four range builtins differ only in the member function named here; all take buffer, offset
  // and size.
  Function_Add("buffer_md5", F_Range<&IBuffer::GetMD5>, 3);
  Function_Add("buffer_sha1", F_Range<&IBuffer::GetSHA1>, 3);
  Function_Add("buffer_crc32", F_Range<&IBuffer::GetCRC32>, 3);
  Function_Add("buffer_base64_encode", F_Range<&IBuffer::EncodeBase64>, 3);
  Function_Add("buffer_base64_decode", F_Base64Decode, 1);
  Function_Add("buffer_base64_decode_ext", F_Base64DecodeExt, 3);
  Function_Add("buffer_sizeof", F_SizeOf, 1);
  Function_Add("buffer_get_address", F_GetAddress, 1);
  Function_Add("buffer_get_surface", F_GetSurface, 3);
  Function_Add("buffer_set_surface", F_SetSurface, 3);
  Function_Add("buffer_set_used_size", F_SetUsedSize, 2);
  Function_Add("buffer_create_from_vertex_buffer", F_CreateFromVertexBuffer, 3);
  Function_Add("buffer_create_from_vertex_buffer_ext", F_CreateFromVertexBufferExt, 5);
  Function_Add("buffer_copy_from_vertex_buffer", F_CopyFromVertexBuffer, 5);
  Function_Add("buffer_compress", F_Compress, 3);
  Function_Add("buffer_decompress", F_Decompress, 1);
}
