; obj_box Step: x += speed_x; if (x > 280 || x < 0) speed_x = -speed_x;
.code tql_Object_obj_box_Step_0 0
.src "x += speed_x;"
.src "if (x > 280 || x < 0) speed_x = -speed_x;"
.line 1
  push.v self.x
  push.v self.speed_x
  add.v.v
  pop.v.v self.x
.line 2
  push.v self.x
  push.d 280
  set.d.v gt
  bt turn
  push.v self.x
  push.d 0
  set.d.v lt
  bf done
turn:
  push.v self.speed_x
  neg.v
  pop.v.v self.speed_x
done:
