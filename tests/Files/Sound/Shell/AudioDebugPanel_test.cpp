// The overlay's audio panel read back from the headless device: one line per source in
// its state's colour, and the queue boxes of sources whose voice is active.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <vector>

#include "Files/Draw/Draw_AudioPanel.h"
#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Sound/KvOpenAL/Mixer.h"

using namespace spritetest;

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

class AudioDebugPanel : public SpriteTest {
 protected:
  void SetUp() override {
    Start(640, 200);
    uint32_t size = 0;
    const uint8_t* block = GR_EmbeddedImages_BuiltinBlock(&size);
    GR_EmbeddedImages_Set(block, size);
    saved = Runner_DebugFlags();
    DebugOverlay_Init();
    DebugOverlay_SetPanel(kOverlayAudio, Audio_DrawDebugOverlay);
    ALC_SetOutputRequest({ALC_OUTPUT_MEMORY, AL_FORMAT_STEREO_FLOAT32, 48000});
    ASSERT_TRUE(alcOpenDevice(nullptr, nullptr));
  }
  void TearDown() override {
    ALCcontext* c = alcGetCurrentContext();
    alcCloseDevice(alcGetContextsDevice(c));
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(c);
    ALC_SetOutputRequest({});
    Mixer_SetVoiceActiveQuery(nullptr);
    DebugOverlay_SetPanel(kOverlayAudio, nullptr);
    DebugOverlay_Free();
    Runner_SetDebugFlags(saved);
    SpriteTest::TearDown();
  }
  void Frame() {
    GR_StartFrame();
    GR_D3D_Clear(kBlack, 1.0f, 7);
    DebugOverlay_ResetTiming();
    DebugOverlay_Draw();
    GR_EndFrame(false);
  }
  // Pixels of one colour in a band of rows.
  int Count(uint32_t colour, int y0, int y1, int x0 = 0, int x1 = 640) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Pixel(x, y) == colour;
    return n;
  }
  uint32_t saved = 0;
};

TEST_F(AudioDebugPanel, SourcesShowInTheirStatesColoursWithTheirQueues) {
  static int16_t pcm[4800] = {};
  ALuint s[4], b[2];
  alGenSources(4, s);
  alGenBuffers(2, b);
  alBufferData(b[0], AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
  alBufferData(b[1], AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
  alSourceQueueBuffers(s[0], 2, b);
  alSourcePlay(s[0]);   // line 1: white, two boxes
  alSourcePause(s[1]);  // line 2: yellow
  alSourceStop(s[2]);   // line 3: red
  // s[3] stays initial: no line.
  const int line = DebugOverlay_LineHeight();
  const int first = 100 + 2 * line;
  Runner_SetDebugFlags(0);
  Frame();
  EXPECT_EQ(Count(0xFFFFFFFFu, 95, 200), 0);
  Runner_SetDebugFlags(kOverlayAudio);
  Frame();
  EXPECT_GT(Count(0xFFFFFFFFu, 100, 100 + line), 0);  // "Audio Debug!"
  EXPECT_GT(Count(0xFFFFFFFFu, first, first + line - 1, 0, 100), 0);
  EXPECT_GT(Count(0xFF00FFFFu, first + line, first + 2 * line - 1), 0);
  EXPECT_GT(Count(0xFF0000FFu, first + 2 * line, first + 3 * line - 1), 0);
  EXPECT_EQ(Count(0xFF0000FFu, first + 3 * line, 200) + Count(0xFFFFFFFFu, first + 3 * line, 200), 0);
  // Two queue boxes, 105 pixels apart, carry their buffer names in blue.
  const int boxes = 10 + 4 * DebugOverlay_TextWidth("MMM") + DebugOverlay_TextWidth("MMMMM") +
                    2 * DebugOverlay_TextWidth("MMMMMMMM");
  EXPECT_GT(Count(0xFFFF0000u, first, first + line - 1, boxes, boxes + 100), 0);
  EXPECT_GT(Count(0xFFFF0000u, first, first + line - 1, boxes + 105, boxes + 205), 0);
  EXPECT_EQ(Count(0xFFFF0000u, first, first + line - 1, boxes + 210, 640), 0);
  // Without an active voice the details and boxes go.
  Mixer_SetVoiceActiveQuery([](int32_t) { return false; });
  Frame();
  EXPECT_EQ(Count(0xFFFF0000u, first, first + line - 1), 0);
  EXPECT_GT(Count(0xFFFFFFFFu, first, first + line - 1, 0, 100), 0);
  Runner_SetDebugFlags(0);
}

}  // namespace
