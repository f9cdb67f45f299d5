// Assembly texts of the interpreter tests: equivalents of the built-in textured and plain
// pairs (the same constant buffers, the same arithmetic in the same order) and a flash stage.
#pragma once

namespace dxbcprograms {

// Holds whole shader programs as assembly text, from signature lines to ret. The vertex stages
// build the clip position from rows 8 to 11 of cb0, with an implied w of 1, and a fog factor from
// the z column of rows 4 to 7, which becomes 0 when cb1[0].y is zero. Varyings pass from stage to
// stage by register number, so colour stays in register 1, texture coordinates in 2 and fog in 3
// on both sides.
const char* const kTexturedVs = R"(vs_4_0
.input TEXCOORD 0 v0 xy
.input COLOR 0 v1 xyzw
.input POSITION 0 v2 xyz
.output SV_Position 0 o0 xyzw
.output COLOR 0 o1 xyzw
.output TEXCOORD 0 o2 xy
.output FOG 0 o3 x
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[12], immediateIndexed
dcl_constantbuffer cb1[1], immediateIndexed
dcl_input v0.xy
dcl_input v1.xyzw
dcl_input v2.xyz
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
dcl_output o3.x
dcl_temps 2
mul r0.xyzw, v2.xxxx, cb0[8].xyzw       ; position x world-view-projection
mad r0.xyzw, v2.yyyy, cb0[9].xyzw, r0.xyzw
mad r0.xyzw, v2.zzzz, cb0[10].xyzw, r0.xyzw
add o0.xyzw, r0.xyzw, cb0[11].xyzw
mov o1.xyzw, v1.xyzw
mov o2.xy, v0.xyxx
mul r1.x, v2.x, cb0[4].z                ; view depth for the fog
mad r1.x, v2.y, cb0[5].z, r1.x
mad r1.x, v2.z, cb0[6].z, r1.x
add r1.x, r1.x, cb0[7].z
add r1.x, r1.x, -cb1[0].z
mul r1.x, r1.x, cb1[0].w
movc o3.x, cb1[0].y, r1.x, l(0.0)
ret
)";

// An alpha equal to the reference in cb0[1].y is discarded too, because the compare is reference
// >= alpha; a zero cb0[1].x masks the result and switches the test off. Fog runs after the test
// and changes only rgb: a factor of 1 gives the fog colour, 0 leaves the pixel as it was.
const char* const kTexturedPs = R"(ps_4_0
.input SV_Position 0 v0 xyzw
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.input FOG 0 v3 x
.output SV_Target 0 o0 xyzw
dcl_constantbuffer cb0[2], immediateIndexed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_input_ps linear v3.x
dcl_output o0.xyzw
dcl_temps 3
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul r0.xyzw, r0.xyzw, v1.xyzw
ge r1.x, cb0[1].y, r0.w                 ; alpha test
and r1.x, r1.x, cb0[1].x
discard_nz r1.x
if_nz cb0[0].x                           ; fog
  mov_sat r1.x, v3.x
  add r2.xyz, -r0.xyzx, cb0[0].yzwy
  mad r0.xyz, r1.xxxx, r2.xyzx, r0.xyzx
endif
mov o0.xyzw, r0.xyzw
ret
)";

// Output register 2 is left out rather than closed up, so that fog stays in o3, where kPlainPs
// reads it as v3.
const char* const kPlainVs = R"(vs_4_0
.input POSITION 0 v0 xyz
.input COLOR 0 v1 xyzw
.output SV_Position 0 o0 xyzw
.output COLOR 0 o1 xyzw
.output FOG 0 o3 x
dcl_constantbuffer cb0[12], immediateIndexed
dcl_constantbuffer cb1[1], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o3.x
dcl_temps 2
mul r0.xyzw, v0.xxxx, cb0[8].xyzw
mad r0.xyzw, v0.yyyy, cb0[9].xyzw, r0.xyzw
mad r0.xyzw, v0.zzzz, cb0[10].xyzw, r0.xyzw
add o0.xyzw, r0.xyzw, cb0[11].xyzw
mov o1.xyzw, v1.xyzw
mul r1.x, v0.x, cb0[4].z
mad r1.x, v0.y, cb0[5].z, r1.x
mad r1.x, v0.z, cb0[6].z, r1.x
add r1.x, r1.x, cb0[7].z
add r1.x, r1.x, -cb1[0].z
mul r1.x, r1.x, cb1[0].w
movc o3.x, cb1[0].y, r1.x, l(0.0)
ret
)";

// The vertex colour is first copied to r0, since the fog step writes its result back over r0.
const char* const kPlainPs = R"(ps_4_0
.input COLOR 0 v1 xyzw
.input FOG 0 v3 x
.output SV_Target 0 o0 xyzw
dcl_constantbuffer cb0[2], immediateIndexed
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v3.x
dcl_output o0.xyzw
dcl_temps 3
mov r0.xyzw, v1.xyzw
ge r1.x, cb0[1].y, r0.w
and r1.x, r1.x, cb0[1].x
discard_nz r1.x
if_nz cb0[0].x
  mov_sat r1.x, v3.x
  add r2.xyz, -r0.xyzx, cb0[0].yzwy
  mad r0.xyz, r1.xxxx, r2.xyzx, r0.xyzx
endif
mov o0.xyzw, r0.xyzw
ret
)";

// Only alpha depends on the texel, as texel alpha times vertex alpha; rgb is constant white. The
// .sampler line gives slot 0 a name that the assembler hands back in its samplers list.
const char* const kFlashPs = R"(ps_4_0
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Target 0 o0 xyzw
.sampler gm_BaseTexture 0
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.w, r0.w, v1.w
mov o0.xyz, l(1.0, 1.0, 1.0, 0.0)
ret
)";

}  // namespace dxbcprograms
