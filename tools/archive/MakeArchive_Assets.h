// The assets of make_archive's description turned into the writer's records: objects, rooms and
// their layers, drawn or PNG frames, sprites, tilesets, extension packages and shader stages.
#pragma once

#include "tools/archive/ArchiveWriter.h"
#include "tools/archive/MakeArchive_Json.h"

namespace makearchive {

// A stage blob assembled from a shader assembly file.
std::vector<uint8_t> AssembleStageFile(const std::filesystem::path& p, const std::string& at);
// An extension package: files with their functions, options with plain-text values (written
// Base64-encoded, as the chunk keeps them).
kvarchive::ExtnPackageDesc ExtnPackageOf(json_object* e, const std::string& at);
kvarchive::ObjtDesc ObjectDesc(json_object* o, const Names& n, const std::string& where);
// A frame image drawn from its description: a filled square, a disc, or a square with a border.
kvarchive::FrameImage ImageOf(json_object* e, const std::string& at);
// A tileset: its tiles drawn from image descriptions, laid out in rows of "columns" on one
// sheet; tile 0 is the empty tile, so the first image described is tile 1.
kvarchive::BgndDesc TilesetDescOf(json_object* e, const std::filesystem::path& base, const std::string& at);
kvarchive::SprtDesc SpriteDescOf(json_object* e, const std::filesystem::path& base, const std::string& at);
kvarchive::RoomDesc RoomDescOf(json_object* r, const Names& n, const std::string& where);

}  // namespace makearchive
