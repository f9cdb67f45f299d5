// PNG writing: RGBA pixels (top row first, rows packed) encoded by libpng as colour type 6,
// 8 bits per channel, and saved in the save area whole or not at all.
#pragma once
#include <cstdint>
#include <vector>

// The encoded file in memory; false (with the failing stage's message) on a libpng error.
bool Image_EncodePNG(const uint8_t* pixels, int width, int height, std::vector<uint8_t>* out);
// Saves under the save area (missing folders made). A file that cannot be written gives false
// silently; an encoding failure leaves no file.
bool write_png_file(const char* fileName, const uint8_t* pixels, int width, int height);
