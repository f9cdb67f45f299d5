; The hit flash, pixel stage: every texel white, its alpha times the vertex alpha kept.
ps_4_0
.input SV_Position 0 v0 xyzw
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Target 0 o0 xyzw
.sampler qd_BaseTexture 0
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.w
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.w, r0.w, v1.w
mov o0.xyz, l(1.0, 1.0, 1.0, 0.0)
ret
