// The one vertex batch every 2D draw writes into, submitted through a ring of dynamic vertex
// buffers with the built-in shader pairs when the texture, primitive kind, format or any
// render state changes; also the clear of the bound targets, the world/view/projection
// matrix set and the reporter of failed device calls.
#pragma once
#include <cstdint>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Host/Graphics/Host_Graphics.h"

struct D3DTexture;

constexpr uint32_t kVertexRingBytes = 589824;   // one standard ring buffer
enum PrimitiveKind : int32_t { PR_PointList = 1, PR_LineList = 2, PR_LineStrip = 3, PR_TriangleList = 4,
                               PR_TriangleStrip = 5, PR_TriangleFan = 6 };

struct VertexBufferD3D {
  VertexBufferD3D* next = nullptr;
  uint32_t flags = 0;   // 2: dynamic
  hostgfx::Ref<hostgfx::Buffer> buffer;
  uint32_t format = 0;
  int32_t stride = 0;
  int32_t writeOffset = 0;
  int32_t size = 0;
  uint64_t frameStamp = 0;
  bool Create(uint32_t format, uint32_t vertexCount, uint32_t flags);
  void Upload(const void* data, uint32_t length);
  void ReleaseBuffer();
};

void* VertexBuilder_AllocVerts(int32_t kind, D3DTexture* texture, uint32_t format, int count);
void VertexBuilder_ReturnVerts(int count);
// The current batch holds a tilemap's tiles (see Tilemap_Draw): the device is told when it is
// drawn. Lasts until the batch is submitted.
void VertexBuilder_MarkTileQuads();
void VertexBuilder_Flush();
void VertexBuilder_EndFrame();
void VertexBuilder_ReleaseAll();
void VertexBuilder_ForgetTexture(D3DTexture* t);
// The sampler stage the batch texture is bound on (the current game shader's base texture).
void VertexBuilder_SetBaseStage(uint32_t stage);
// A script vertex buffer's device buffer drawn as it is (the batch is submitted first).
void VertexBuilder_DrawBuffer(int32_t kind, uint32_t count, uint32_t offset, uint32_t format, D3DTexture* texture,
                              VertexBufferD3D* buffer);
// A custom format is going away: a batch of it is submitted and its layouts dropped.
void VertexBuilder_ForgetFormat(uint32_t format);
uint32_t VertexBuilder_GetMaxBatchBytes();
bool VertexBuilder_CanDrawDirect(int32_t kind);
bool VertexFormat_HasPositionColour(uint32_t elementMask);
// Statistics the debug overlay reads and resets.
struct VertexBuilderStats { uint64_t drawCalls = 0, allocCalls = 0; };
VertexBuilderStats& VertexBuilder_Stats();
int VertexBuilder_RingCount();
int32_t VertexBuilder_RingBufferSize(int index);
// Stride of a format id: built-in ids are their stride, custom ones their format's byte size
// (1, with a message, for an id that names no format).
int32_t VertexBuilder_Stride(uint32_t format);

void GR_D3D_CreateBuiltinShaders();
void GR_D3D_DrawVertices(int32_t kind, uint32_t count, uint32_t offset, uint32_t format, hostgfx::Buffer* buffer);
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags);

// Matrix set: 0 view, 1 projection, 2 world, 3 world x view, 4 world x view x projection.
enum MatrixIndex { MATRIX_VIEW = 0, MATRIX_PROJECTION = 1, MATRIX_WORLD = 2, MATRIX_WORLD_VIEW = 3, MATRIX_WVP = 4 };
void GR_GetMatrix(int index, Matrix44* out);
void GR_GetMatrixSet(Matrix44 out[5]);
void GR_SetMatrix(int index, const Matrix44& m);
void GR_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection);
bool GR_TakeFrustumChanged();

void GR_D3D_CheckResult(hostgfx::HRESULT hr, const char* call, const char* path, int line);
