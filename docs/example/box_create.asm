; obj_box Create: speed_x = 3;
.code tql_Object_obj_box_Create_0 0
.src "speed_x = 3;"
.line 1
  push.d 3
  pop.v.d self.speed_x
