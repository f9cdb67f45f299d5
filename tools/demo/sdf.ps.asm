; Distance-field text: the texel's alpha holds the distance to the glyph's edge (0.5 on it),
; turned into coverage over a narrow band so edges stay sharp at any scale; the vertex colour
; tints it.
ps_4_0
.input SV_Position 0 v0 xyzw
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Target 0 o0 xyzw
.sampler qd_BaseTexture 0
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mad_sat r0.w, r0.w, l(32.0), l(-15.5)
mul o0.w, r0.w, v1.w
mov o0.xyz, v1.xyzx
ret
