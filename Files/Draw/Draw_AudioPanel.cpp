// The audio panel of the debug overlay, drawn from the audio layer's sources.
#include "Files/Draw/Draw_AudioPanel.h"

#include <mutex>

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "Files/Sound/KvOpenAL/Mixer.h"

namespace {
constexpr uint32_t kOutline = 0xFF000000u;

// Returns 0 for a state that is not listed, which the caller takes as "leave this source out".
uint32_t StateColour(int32_t state) {
  switch (state) {
    case AL_PLAYING: return 0xFFFFFFFFu;
    case AL_PAUSED: return 0xFF00FFFFu;
    case AL_STOPPED: return 0xFF0000FFu;
    default: return 0;
  }
}
}  // namespace

void Audio_DrawDebugOverlay() {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  // Held until the function returns, so the walk over the sources and their queues runs wholly
  // under the context's lock.
  std::lock_guard<Mutex> g(c->lock);
  const float line = (float)DebugOverlay_LineHeight();
  // Column widths are measured from runs of M, so the columns line up whatever the numbers in
  // them.
  const float narrow = (float)DebugOverlay_TextWidth("MMM");
  const float middle = (float)DebugOverlay_TextWidth("MMMMM");
  const float wide = (float)DebugOverlay_TextWidth("MMMMMMMM");
  float y = 100;
  DebugOverlay_PrintOutlined(10, y, kOutline, 0xFFFFFFFFu, "Audio Debug!");
  y += line;
  DebugOverlay_PrintOutlined(10, y, kOutline, 0xFFFFFFFFu, "Active Sources");
  for (const ALsource* s = c->sourcesHead; s; s = s->next) {
    const uint32_t colour = StateColour(s->state);
    // Skipped before y moves on, so a source left out makes no blank row.
    if (colour == 0) continue;
    y += line;
    const ALbuffer* current = s->currentBuffer;
    float x = 10;
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%d", s->name);
    x += narrow;
    // -1 stands for a source with no current buffer.
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%d", current ? current->name : -1);
    x += narrow;
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%d", s->buffersProcessed);
    x += narrow;
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%d", s->buffersQueued);
    x += narrow;
    // The gain is shown in units of 1/65536: 1.0 prints as 65536 and 0.5 as 32768.
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%d", (int)(s->appliedGain * 65536.0f));
    x += middle;
    // A source without an active voice ends its row after the five number columns, with no label,
    // position or boxes.
    if (!Mixer_SourceHasActiveVoice(s->name)) continue;
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%-10s", current && current->label ? current->label : "none");
    x += wide;
    DebugOverlay_PrintOutlined(x, y, kOutline, colour, "%08x", s->bufferPosition);
    x += wide;
    // The queue (or the single buffer) as boxes, with a marker at the play position.
    const ALbuffer* first = s->queueHead ? s->queueHead : current;
    // A queue is followed through queueNext. A single buffer outside a queue gets one box and the
    // loop ends.
    for (const ALbuffer* b = first; b; b = s->queueHead ? b->queueNext : nullptr) {
      DebugOverlay_DrawRect(x, y, 100, line - 1, 0x80404040u);
      DebugOverlay_PrintOutlined(x + 40, y, kOutline, 0xFFFF0000u, "%d", b->name);
      // The marker scales the position to the 100-pixel box: 22,050 of 44,100 lands 50 pixels in.
      // The loopEnd test also keeps the division from being by zero.
      if (b == current && b->loopEnd > 0)
        DebugOverlay_DrawRect(x + (float)s->bufferPosition * 100.0f / (float)b->loopEnd, y, 1, line - 1, 0xFFFFFFFFu);
      x += 105;
    }
  }
}

void Audio_DrawStreamDebug() {
  const COggAudio::DebugView view = g_OggAudio.SyncGroupDebugLines();
  const float line = (float)DebugOverlay_LineHeight();
  float y = 100;
  for (size_t i = 0; i < view.lines.size(); ++i) {
    DebugOverlay_PrintOutlined(10, y, kOutline, view.lines[i].second, "%s", view.lines[i].first.c_str());
    y += line;
    // The boxes belong under the first line, so later lines go straight on. Two queued chunks give
    // boxes at x 10 and 115, a 5-pixel gap apart.
    if (i != 0) continue;
    // The group's queued chunks as boxes, the first with the play position.
    for (int32_t b = 0; b < view.queued; ++b) {
      DebugOverlay_DrawRect(10 + 105.0f * b, y, 100, line - 1, 0x80404040u);
      if (b == 0) DebugOverlay_DrawRect(10 + view.marker, y, 1, line - 1, 0xFFFFFFFFu);
    }
    // The extra row is taken up when boxes were drawn; otherwise the next line follows directly.
    if (view.queued > 0) y += line;
  }
}
