; The warm tint of the meadow's panel and flowers: each texel of the captured layer times the
; effect's g_Tint parameter (premultiplied colour stays premultiplied: alpha is scaled alike).
ps_4_0
.input SV_Position 0 v0 xyzw
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Target 0 o0 xyzw
.cbuffer $Globals 0 16
.var g_Tint 0 0 16 3 4 1 0
.sampler gm_BaseTexture 0
dcl_constantbuffer cb0[1], immediateIndexed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.xyzw, r0.xyzw, cb0[0].xyzw
ret
