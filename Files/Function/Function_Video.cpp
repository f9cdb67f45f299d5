// The 14 video builtins over the video player; video_draw keeps the surface and buffer the
// latest frame is copied through.
#include "Files/Function/Function_Video.h"

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_ArrayValues.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Video_Main.h"

namespace {

// Gives scripts their video functions, most of them thin calls into the video player that answer 0
// or the value asked for. The larger job is video_draw: it copies the player's latest frame into a
// buffer, swaps its colour bytes into a surface and answers an array with the status and that
// surface. Surface, buffer and their size live in s_draw between calls and are remade when the
// frame size changes. Video_RegisterBuiltins has to run before scripts can reach the functions by
// name.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

constexpr uint32_t kSurfaceRgba8 = 6;

// The surface and buffer video_draw copies frames through, from the first draw with a video
// open until a draw finds none.
struct VideoDrawState {
  // -1 means none. Width and height are the size both targets were made with, which video_draw
  // compares with the frame size.
  int32_t surface = -1, buffer = -1, width = -1, height = -1;
};
VideoDrawState s_draw;

void FreeDrawTargets() {
  // The surface id is handed to scripts by video_draw, so the surface may be gone already and is
  // looked up before it is freed.
  if (s_draw.surface >= 0 && GR_Surface_Exists(s_draw.surface)) GR_Surface_Free(s_draw.surface, false);
  if (s_draw.buffer >= 0) Buffer_Free(s_draw.buffer);
  // Back to -1 throughout, so a second call finds nothing to free.
  s_draw = VideoDrawState{};
}

void MakeDrawTargets(int32_t width, int32_t height) {
  s_draw.width = width;
  s_draw.height = height;
  s_draw.surface = GR_Surface_Create(width, height, -1, kSurfaceRgba8);
  // Four bytes a pixel: 1920 by 1080 needs 8294400. Widening before the multiplication keeps a
  // large size from overflowing 32 bits.
  s_draw.buffer = Buffer_Create(int64_t(width) * height * 4, 0, 1);
}

// The frame's B, G, R, A bytes into the surface's R, G, B, A texels.
void WriteFrameToSurface() {
  IBuffer* b = Buffer_Get(s_draw.buffer);
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(s_draw.surface));
  if (!b || !t || !b->m_data) return;
  const size_t pixels = size_t(s_draw.width) * size_t(s_draw.height);
  // A separate copy takes the swapped bytes, leaving the frame in the buffer as the player wrote
  // it.
  std::vector<uint8_t> rgba(pixels * 4);
  const uint8_t* src = b->m_data;
  for (size_t i = 0; i < pixels; ++i) {
    // Bytes 0 and 2 change places while green and alpha stay: 10, 20, 30, 255 becomes 30, 20, 10,
    // 255.
    rgba[i * 4 + 0] = src[i * 4 + 2];
    rgba[i * 4 + 1] = src[i * 4 + 1];
    rgba[i * 4 + 2] = src[i * 4 + 0];
    rgba[i * 4 + 3] = src[i * 4 + 3];
  }
  GR_D3D_WriteTexturePixels(rgba.data(), t, 0, 0, s_draw.width, s_draw.height);
}

// Prefers the bundled file when one exists under the name. An empty bundle path, or one longer
// than 1024, falls back to the name as given, and a null name opens the empty path.
BUILTIN(F_VideoOpen) {
  const char* name = Arg_GetString(args, 0);
  std::string path = name ? name : "";
  if (name && LoadSave_BundleFileExists(name)) {
    const std::string bundled = LoadSave_BundlePath(name);
    if (!bundled.empty() && bundled.size() <= 1024) path = bundled;
  }
  Video_Open(path.c_str());
  RValue_SetReal(&result, 0);
}

// Answers three reals: status, surface and -1. A nonzero status frees the targets and comes back
// with -1 for the surface; a frame that can't be copied gives -1 three times but keeps the targets
// for the next draw.
BUILTIN(F_VideoDraw) {
  const int status = Video_GetDrawStatus();
  if (status != 0) {
    FreeDrawTargets();
    return Array_CreateReals(&result, 3, double(status), -1.0, -1.0);
  }
  if (s_draw.surface < 0 || !GR_Surface_Exists(s_draw.surface)) {
    // When just the surface has vanished, the old buffer is still held and must go before
    // MakeDrawTargets overwrites its id.
    if (s_draw.buffer >= 0) Buffer_Free(s_draw.buffer);
    // One pixel serves as a placeholder until the player reports a frame size.
    MakeDrawTargets(1, 1);
    StartupConsoleOutput("Surface Created!!! %d\n", s_draw.surface);
    StartupConsoleOutput("CreateBuffer!!! %d\n", s_draw.buffer);
  }
  const int32_t w = Video_GetFrameWidth(), h = Video_GetFrameHeight();
  // A zero width or height leaves the present targets alone, since no usable surface could be made
  // from it.
  if (w != 0 && h != 0 && (w != s_draw.width || h != s_draw.height)) {
    GR_Surface_Free(s_draw.surface, false);
    StartupConsoleOutput("Surface Free\n");
    Buffer_Free(s_draw.buffer);
    StartupConsoleOutput("Buffer delete\n");
    MakeDrawTargets(w, h);
    StartupConsoleOutput("Surface Created!!! %d; W: %d H: %d\n", s_draw.surface, w, h);
    StartupConsoleOutput("CreateBuffer!!! %d; size: %d\n", s_draw.buffer, w * h * 4);
  }
  // Looked up after any rebuild, because a pointer taken earlier would belong to the freed buffer.
  IBuffer* b = Buffer_Get(s_draw.buffer);
  if (s_draw.surface >= 0 && b && b->m_data && Video_CopyFrame(b->m_data, s_draw.width, s_draw.height)) {
    WriteFrameToSurface();
    return Array_CreateReals(&result, 3, double(status), double(s_draw.surface), -1.0);
  }
  Array_CreateReals(&result, 3, -1.0, -1.0, -1.0);
}

// Leaves the draw targets in place; a later video_draw with a nonzero status, or
// Video_ForgetDrawTargets, frees them.
BUILTIN(F_VideoClose) {
  Video_Close();
  RValue_SetReal(&result, 0);
}
BUILTIN(F_VideoSetVolume) {
  Video_SetVolume(Arg_GetReal(args, 0));
  RValue_SetReal(&result, 0);
}
BUILTIN(F_VideoEnableLoop) {
  Video_EnableLoop(Arg_GetReal(args, 0));
  RValue_SetReal(&result, 0);
}
BUILTIN(F_VideoSeekTo) {
  Video_SeekTo(Arg_GetReal(args, 0));
  RValue_SetReal(&result, 0);
}
BUILTIN(F_VideoPause) {
  Video_Pause();
  RValue_SetReal(&result, 0);
}
BUILTIN(F_VideoResume) {
  Video_Resume();
  RValue_SetReal(&result, 0);
}
BUILTIN(F_VideoGetDuration) { RValue_SetReal(&result, Video_GetDuration()); }
BUILTIN(F_VideoGetPosition) { RValue_SetReal(&result, Video_GetPosition()); }
BUILTIN(F_VideoGetStatus) { RValue_SetReal(&result, Video_GetStatus()); }
BUILTIN(F_VideoIsLooping) { RValue_SetReal(&result, Video_IsLooping()); }
BUILTIN(F_VideoGetVolume) { RValue_SetReal(&result, Video_GetVolume()); }
// Answers 0 without asking the player.
BUILTIN(F_VideoGetFormat) { RValue_SetReal(&result, 0); }

#undef BUILTIN

}  // namespace

void Video_RegisterBuiltins() {
  static const struct {
    const char* name;
    BuiltinFunction fn;
    // The builtins that read argument 0 don't look at argc themselves, so the count in a row has
    // to agree with what its function reads.
    int argc;
  } kRows[] = {
      {"video_open", F_VideoOpen, 1},
      {"video_close", F_VideoClose, 0},
      {"video_draw", F_VideoDraw, 0},
      {"video_set_volume", F_VideoSetVolume, 1},
      {"video_enable_loop", F_VideoEnableLoop, 1},
      {"video_seek_to", F_VideoSeekTo, 1},
      {"video_pause", F_VideoPause, 0},
      {"video_resume", F_VideoResume, 0},
      {"video_get_duration", F_VideoGetDuration, 0},
      {"video_get_position", F_VideoGetPosition, 0},
      {"video_get_status", F_VideoGetStatus, 0},
      {"video_is_looping", F_VideoIsLooping, 0},
      {"video_get_volume", F_VideoGetVolume, 0},
      {"video_get_format", F_VideoGetFormat, 0},
  };
  for (const auto& r : kRows) Function_Add(r.name, r.fn, r.argc);
}

void Video_ForgetDrawTargets() { FreeDrawTargets(); }
