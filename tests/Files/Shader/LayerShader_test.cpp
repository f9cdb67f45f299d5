// A layer's shader in a running room, read back from the frame: set around that layer's
// drawing only, and reset before the layers above it.
#include "tests/Files/Shader/EffectFixture.h"

#include "Files/Graphics_API/WinMetro/ShaderM.h"

using namespace effecttest;

namespace {

// Every pixel blue, whatever was drawn.
std::string BlueStage() {
  return std::string(kPixelHead) + R"(dcl_output o0.xyzw
mov o0.xyzw, l(0.0, 0.0, 1.0, 1.0)
ret
)";
}

TEST_F(EffectTest, ALayersShaderIsSetAroundItsOwnDrawingOnly) {
  StartRoom({ColourLayer(1, 300, kGrey), InstanceLayer(2, 200, {100001}), InstanceLayer(4, 0, {100002})},
            {RedAt(8, 8, 100001), RedAt(40, 8, 100002)}, {Shader("sh_blue", BlueStage())}, {});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(12, 12), kRed);
  Layer("Instances2")->shader = 0;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(12, 12), 0xFFFF0000u);   // the layer's square through the shader
  EXPECT_EQ(Pixel(44, 12), kRed);          // the layer above is drawn without it
  EXPECT_EQ(Pixel(30, 40), kGrey);         // and so is the one below
  EXPECT_EQ(Shader_Pending(), -1);
  Layer("Instances2")->shader = -1;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(12, 12), kRed);
}

}  // namespace
