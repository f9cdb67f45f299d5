#include <gtest/gtest.h>

#include "../ObjectTestSupport.h"

using namespace objtest;

namespace {

// 1,000,000 short-lived structs, freed by the collector thread or on the main thread.
void Churn(bool threaded) {
  Setup();
  GC_SetEnabled(true);
  GC_SetAutomatic(true);
  GC_SetThreaded(threaded);
  g_GCFramesPerSecond = [] { return 1000.0; };
  if (threaded) GC_StartThread();
  KvObjectBase* keep = JS_NewStruct();
  Global()->AddObject(threaded ? "keepT" : "keepM", keep);
  CWeakRef* w = Watch(keep, threaded ? "wT" : "wM");
  int32_t base = GC_LiveCount();
  int32_t peak = 0;
  for (int frame = 0; frame < 100; ++frame) {
    for (int i = 0; i < 10000; ++i) {
      KvObjectBase* s = JS_NewStruct();
      s->AddReal("v", i);
      s->AddString("name", "short-lived");
    }
    GC_Collect(-1);
    if (GC_LiveCount() - base > peak) peak = GC_LiveCount() - base;
  }
  if (threaded) GC_StopThread();
  CollectFully(0);
  EXPECT_LT(peak, 300000) << (threaded ? "threaded" : "main thread");
  EXPECT_LT(GC_LiveCount() - base, 1000);
  EXPECT_EQ(w->m_target, keep);
  EXPECT_EQ(keep->m_prototype, JS_GetObjectPrototype());
}

TEST(GCThread, ChurnMainThread) { Churn(false); }
TEST(GCThread, ChurnCollectorThread) { Churn(true); }

}  // namespace
