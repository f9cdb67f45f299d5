// The font and text builtins. Registered after the graphics and asset areas: names already
// in the table (their rows keep their places) get these bodies, missing names are added.
#pragma once

void Font_RegisterBuiltins();
