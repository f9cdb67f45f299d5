// The per-frame layer update: layer scrolling, the image index of background and sprite
// elements, and the animation frame of tilemaps.
#include <cmath>

#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tileset.h"

namespace {

// Into [0, n) from either side; n of 0 or less leaves the value alone.
float WrapInto(float value, float n) {
  if (n <= 0 || (value >= 0 && value < n)) return value;
  return std::fmod(std::fmod(value, n) + n, n);
}

// One frame's step of an element showing the sprite at image speed; the index unchanged
// when the sprite does not exist.
float StepImage(int32_t sprite, float index, float imageSpeed, double gameSpeed) {
  SpriteShape sp;
  if (!Instance_GetSpriteShape(sprite, &sp)) return index;
  if (sp.speedPerFrame)
    index += imageSpeed * sp.speed;
  else if (gameSpeed > 0)
    index += static_cast<float>(sp.speed / gameSpeed * imageSpeed);
  return WrapInto(index, static_cast<float>(sp.frames));
}

void StepTilemap(CLayerTilemapElement* map, double gameSpeed) {
  const CBackground* set = Background_Get(map->tileset);
  if (!set || set->frameLength <= 0 || set->framesPerTile <= 0 || gameSpeed <= 0) return;
  const double step = 1000000.0 / static_cast<double>(set->frameLength) / gameSpeed;
  map->frame = static_cast<float>(std::fmod(map->frame + step, static_cast<double>(set->framesPerTile)));
}

}  // namespace

void Layer_UpdateRoom(CRoom* room, double gameSpeed) {
  if (!room) return;
  for (CLayer* l = room->layers.head; l; l = l->next) {
    l->x += l->hspeed;
    l->y += l->vspeed;
    if (l->count == l->instanceCount) continue;   // instance layers: nothing to step
    for (CLayerElement* e = l->head; e; e = e->next) {
      switch (e->kind) {
        case kElementBackground:
          if (LayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(e)->data)
            d->imageIndex = StepImage(d->spriteIndex, d->imageIndex, d->imageSpeed, gameSpeed);
          break;
        case kElementSprite: {
          auto* s = static_cast<CLayerSpriteElement*>(e);
          s->imageIndex = StepImage(s->spriteIndex, s->imageIndex, s->imageSpeed, gameSpeed);
          break;
        }
        case kElementTilemap: StepTilemap(static_cast<CLayerTilemapElement*>(e), gameSpeed); break;
        default: break;
      }
    }
  }
}
