// The texture residency builtins: prefetching and flushing pages and groups, their readiness,
// group contents, loading, unloading and status, the loader's mode and the debug messages.
#pragma once
#include "Files/Function/Function_Registry.h"

// Their bodies for the resource area's rows.
BuiltinBodies Texture_ResidencyBodies();
// One page prefetched (loaded on demand, then made on the device) or flushed from the device;
// a page on loan, without a record or holding a surface is left alone.
void Texture_PrefetchPage(int page);
void Texture_FlushPage(int page);
// The level texture_debug_messages set (0: silent).
int Texture_DebugLevel();
struct D3DTexture;
// "Texture flushed" / "Texture unpacked" lines for a record released from or made on the device.
void Texture_LogFlushed(const D3DTexture* t);
void Texture_LogUnpacked(const D3DTexture* t);
