// The path table: paths by index with their names, the PATH chunk loader, and the path seam
// the instance path step reads.
#pragma once
#include <cstdint>

class CPath;

// Forgets every path and installs the instance layer's path source.
void Path_Init();
// PATH chunk loader (registered with Archive_RegisterChunkLoader). A slot list, entry, name or
// point list outside the archive, or a negative point count, refuses the chunk naming the
// field and its offset.
bool Path_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
void Path_FreeAll();

int Path_Add();                               // a new empty path "__newpath<index>"
int Path_Duplicate(int index);                // -1 when the index names no path
// Copies the source into the destination (an empty destination slot gets a nameless path).
// Assigning a path to itself raises an error; false on every failure.
bool Path_Assign(int destination, int source);
bool Path_Delete(int index);                  // the slot stays, empty
CPath* Path_Get(int index);                   // null when the index names no path
bool Path_Exists(int index);
const char* Path_GetName(int index);          // "<undefined>" when the index names no path
int Path_FindByName(const char* name);        // lowest index, -1 when none
int Path_Count();                             // slots, empty ones included
int Path_CountExisting();
