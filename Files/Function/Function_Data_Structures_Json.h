// JSON over json-c: script values, ds_maps and ds_lists to JSON trees and back. Values JSON
// cannot hold travel as marker strings ("@@nan$$", "@@infinity$$", "@@-infinity$$",
// "@i64@<hex>$i64$"). Conversions that touch maps and lists hold "DsMutex".
#pragma once
#include <cstdint>
#include <string>

struct RValue;
struct json_object;
class CDS_Map;
class CDS_List;

json_object* Json_ValueToObject(const RValue* value);   // null for values that give JSON null
json_object* Json_MapToObject(CDS_Map* map);
// The plain text json-c prints for Json_ValueToObject's tree, printed without building it.
std::string Json_PrintPlain(const RValue* value);
// The same text as a script string in *result (json_stringify's plain form).
void Json_StringifyPlain(RValue* result, const RValue* value);
// The map's JSON text (spaced form); false for an index that names no map.
bool Json_MapToText(int32_t index, std::string* out);
void Json_ObjectToValue(RValue* out, json_object* object);
// The value of the text (undefined for a null text); false when it does not parse.
bool Json_ParseText(RValue* out, const char* text);
// Parses an object: a negative index makes a new map (its index is the result), another
// fills that map (-1). -1 when the text is no JSON object.
int32_t Json_LoadMap(const char* text, int32_t mapIndex);
int32_t Json_ObjectToNewMap(json_object* object);
int32_t Json_ArrayToNewList(json_object* array);
void Json_FillMap(json_object* object, CDS_Map* map);
void Json_FillList(json_object* array, CDS_List* list);

// json_stringify, json_parse, json_encode, json_decode.
void File_RegisterJsonBuiltins();
