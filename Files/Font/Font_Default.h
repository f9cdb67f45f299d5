// The default font text falls back to when no valid font is set: in camera mode the embedded
// "builtin" font (a bold monospaced face rendered once into a 256 x 128 sheet), otherwise
// the legacy font on the debug overlay's image (the builtin font while no overlay offers one).
#pragma once

class CFontQd;

// A new default font for the archive's mode; the caller owns it.
CFontQd* Font_MakeDefault();
