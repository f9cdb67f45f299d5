// Layer element steps for work over a whole room at once (freeing its layers, placing all of
// its instances at room start).
#pragma once
#include <cstdint>

struct CRoom;
struct CLayer;
struct CLayerElement;

// Layer_RemoveElementFromLayer with the room's id maps untouched, for a caller that frees
// the maps whole.
void Layer_DropElement(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance);
// The id the next element will take.
int32_t Layer_PeekNextElementId();
