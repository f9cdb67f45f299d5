; The hit flash's vertex stage: position through the world-view-projection matrix of the
; standard matrices uniform (stored transposed: one row per output component), colour and
; texture coordinate passed on.
vs_4_0
.input POSITION 0 v0 xyz
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Position 0 o0 xyzw
.output COLOR 0 o1 xyzw
.output TEXCOORD 0 o2 xy
.cbuffer $Globals 0 320
.var qd_Matrices 0 0 320 5 4 4 5
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[20], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_input v2.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
dcl_temps 1
mov r0.xyz, v0.xyzx
mov r0.w, l(1.0)
dp4 o0.x, r0.xyzw, cb0[16].xyzw
dp4 o0.y, r0.xyzw, cb0[17].xyzw
dp4 o0.z, r0.xyzw, cb0[18].xyzw
dp4 o0.w, r0.xyzw, cb0[19].xyzw
mov o1.xyzw, v1.xyzw
mov o2.xy, v2.xyxx
ret
