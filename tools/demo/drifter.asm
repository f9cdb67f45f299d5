; obj_drifter Step, carried as bytecode: the same drift as obj_actor's compiled Step.
.code tql_Object_obj_drifter_Step_0 0
.src "x = wrap(x + 2, 640);"
.line 1
  push.d 640
  conv.d.v
  push.v self.x
  push.d 2
  add.d.v
  call.i tql_Script_wrap 2
  pop.v.v self.x
