// Untextured 2D shapes written straight into the vertex batch (points, lines, wide lines,
// arrows, rectangles, rounded rectangles, ellipses and circles, triangles, health bars,
// buttons), clears, the circle precision and its unit-circle tables, user primitives
// captured vertex by vertex, and the colour helpers shapes use.
#pragma once
#include <cstdint>

uint32_t Colour_FromRGB(int32_t r, int32_t g, int32_t b);
uint32_t Colour_AlphaToByte(float alpha);
uint32_t Colour_WithAlpha(uint32_t colour, uint32_t alphaByte);
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t);

void GR_Draw_Init();
void GR_Draw_SetCirclePrecision(int n);
int GR_Draw_GetCirclePrecision();

void GR_Draw_Point(float x, float y);
void GR_Draw_Point_Colour(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
// A line strip through count points (x, y pairs) in the draw colour at the drawing depth.
void GR_Draw_LineStrip(const float* xy, int count);
void GR_Draw_Line_Colour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidth_Colour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float head);
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, uint8_t outline);
void GR_Draw_Rectangle_Colour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                              uint8_t outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, uint8_t outline);
void GR_Draw_RoundRect_Colour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre,
                              uint32_t edge, uint8_t outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, uint8_t outline);
void GR_Draw_Ellipse_Colour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, uint8_t outline);
void GR_Draw_Circle(float x, float y, float r, uint8_t outline);
void GR_Draw_Circle_Colour(float x, float y, float r, uint32_t centre, uint32_t edge, uint8_t outline);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint8_t outline);
void GR_Draw_Triangle_Colour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                             uint32_t c3, uint8_t outline);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minimum,
                       uint32_t middle, uint32_t maximum, int direction, bool showBack, bool showBorder);
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up);
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, float alpha);

// User primitives. The texture is -1, a page id, or a live page entry's address; any other
// value raises "Illegal texture supplied." and is never followed. A page whose own image has
// not arrived (its group still loading, or failed) draws untextured.
void GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_Vertex_Colour(float x, float y, uint32_t colour, float alpha);
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTexture_Colour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Draw_PrimitiveEnd();
int GR_Draw_CapturedVertices();
