// The sprite table: every sprite by index and by name, filled from the archive's SPRT chunk,
// grown by sprites made at run time (slots never reused), emptied at game end.
#pragma once
#include <cstdint>
#include <vector>

struct SpriteBitmap;

class CSprite;

// SPRT chunk loader (body, size, archive start): refuses the chunk naming the field and its
// offset when a record, frame, mask or nine-slice block lies outside the image.
bool Sprite_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Links every sprite's frames to the page entries once the texture pages are read.
bool Sprite_InitTextures();
void Sprite_Init();
void Sprite_Free();

CSprite* Sprite_Get(int index);
bool Sprite_IsValid(int index);
int Sprite_Find(const char* name);
const char* Sprite_GetName(int index);
int Sprite_Count();
int Sprite_CountUsed();

// Run-time table changes.
int Sprite_AddEmpty();
bool Sprite_Remove(int index);
int Sprite_Clone(int source);
bool Sprite_CopyInto(int destination, int source);
// Drops the last slot again (an add that failed).
void Sprite_ShrinkLast();
void Sprite_EnterName(int index);
// A sprite from an image file in the save area or the game's folder (PNG, GIF, JPEG): a
// strip of `frames` equal frames side by side. -1 when the file is found nowhere or does not
// decode; the table is left as it was. An "http://" or "https://" name gets a new empty slot
// at once and the download fills it (Sprite_Url.cpp); with placeholderOnFailure a failed
// download gives it the placeholder image instead.
int Sprite_AddFromFile(const char* name, int frames, bool precise, bool removeBackground, bool smooth, int xorigin,
                       int yorigin, bool placeholderOnFailure = false);
// Decodes an image (PNG, GIF, JPEG) into the sprite at index as `frames` equal frames.
bool Sprite_FillFromImageData(int index, const uint8_t* data, uint32_t size, int frames, bool precise,
                              bool removeBackground, bool smooth, int xorigin, int yorigin);

// Sprites from downloads (Sprite_Url.cpp). The record a download carries: 20 bytes, as
// extension libraries get it from Sprite_AddEmptyForExtension. Flags: bit 0 precise masks,
// bit 1 remove background, bit 2 smooth, bit 3 set by replaces (read by nothing).
struct HTTP_REQ_CONTEXT;
struct SpriteUrlRecord {
  int32_t index, frames, xorigin, yorigin, flags;
};
bool Sprite_IsUrl(const char* name);
// Starts the download for the slot (HTTP layer); its completion reports image event 60.
void Sprite_StartUrlLoad(int index, const char* url, int frames, bool precise, bool removeBackground, bool smooth,
                         int xorigin, int yorigin, bool replace, bool placeholderOnFailure);
// The completion of a download carrying a SpriteUrlRecord: the image event's map ("filename",
// "id", "http_status", "status": 0 data arrived, -1 none); with status 200 and data the image
// is decoded into the record's sprite ("Failed to decode data in Sprite_Add <url>" on the
// output console when it does not decode). Returns event kind 60.
int SpriteLoad_ProcessHttp(HTTP_REQ_CONTEXT* request, void* record, int32_t* map);
// The matching cleanup: frees the request's record.
void SpriteLoad_FreeHttpRecord(HTTP_REQ_CONTEXT* request);
// A new empty sprite for an extension's download: its index through *index, and a record
// {index, c, a, b, d} that the caller owns (frames c, origin a, b, flags d).
SpriteUrlRecord* Sprite_AddEmptyForExtension(int* index, int a, int b, int c, int d);
// Gives the sprite a 64 x 64 filled circle in the draw colour (background removed, edges
// smoothed); returns the index.
int Sprite_SetPlaceholderImage(int index);
// A sprite loaded in the background (Sprite_AddExt.cpp) from a file or an http(s) URL: the new
// index at once, or -1 when the file is found nowhere (the image event then reports status
// -3). The image event (60) says when the sprite is built: status 0, -1 the download failed
// (its "http_status" says how), -2 cancelled by deleting the sprite, -3 the sprite gone, -5
// not an image the decoders take, -6 no page could be made.
int Sprite_AddExt(const char* name, int frames, int xorigin, int yorigin, bool prefetch);
// Pending background loads of the sprite end cancelled (sprite_delete).
void Sprite_CancelLoads(int index);
// The same into an existing slot, which keeps its index and name; false leaves it as it was.
bool Sprite_ReplaceFromFile(int index, const char* name, int frames, bool precise, bool removeBackground, bool smooth,
                            int xorigin, int yorigin);
// A rectangle of an rgba8 surface as a frame bitmap (outside parts transparent); false for a
// missing surface, another format or an empty rectangle.
bool Sprite_BitmapFromSurface(int surface, int x, int y, int w, int h, bool removeBackground, bool smooth,
                              SpriteBitmap* out);
// Decodes an image into `frames` equal frames (the background removed on request, its edges
// smoothed when asked: SpriteBitmap::ClearBackground).
bool Sprite_DecodeStrip(const uint8_t* data, uint32_t size, int frames, bool removeBackground,
                        std::vector<SpriteBitmap>* out, bool smooth = false);
// Recomputes the boxes of every instance using the sprite.
void Sprite_InvalidateInstanceBBoxes(int index);

// Installs the sprite area's answers in the instance layer: shapes and the mask tests.
void Sprite_InstallInstanceSeams();
// Page id of a sprite's first frame (-1 for no sprite or frame); lent to pages still loading.
int Sprite_FirstFramePage(int index);
