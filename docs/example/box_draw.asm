; obj_box Draw: draw_rectangle_colour(x, y, x + 31, y + 31, c_orange, c_orange, c_orange, c_orange, false);
; Arguments go on the stack last first; c_orange is 0x40A0FF (blue, green, red from the top).
.code tql_Object_obj_box_Draw_0 0
.src "draw_rectangle_colour(x, y, x + 31, y + 31, c_orange, c_orange, c_orange, c_orange, false);"
.line 1
  push.d 0
  conv.d.v
  push.d 4235519
  conv.d.v
  push.d 4235519
  conv.d.v
  push.d 4235519
  conv.d.v
  push.d 4235519
  conv.d.v
  push.v self.y
  push.d 31
  add.d.v
  push.v self.x
  push.d 31
  add.d.v
  push.v self.y
  push.v self.x
  call.i draw_rectangle_colour 9
  popz.v
