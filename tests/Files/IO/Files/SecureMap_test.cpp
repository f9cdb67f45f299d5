// Secure map files and buffers: round trips, and every change, another machine or a short
// file refused.
#include <sys/stat.h>

#include "Files/Function/Function_Data_Structures_Secure.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/System/Host_Files.h"
#include "tests/Files/IO/Files/FilesFixture.h"

namespace {
using namespace filestest;
using bt::Call;
using bt::V;
namespace fs = std::filesystem;

class SecureMaps : public FileBuiltinsTest {
 protected:
  void SetUp() override {
    FileBuiltinsTest::SetUp();
    // The device id takes part in the check of a saved map, so a test can act as another machine
    // by setting a different one.
    DsMap_SetSecureDeviceId("machine-one");
  }
  void TearDown() override {
    DsMap_SetSecureDeviceId(nullptr);
    FileBuiltinsTest::TearDown();
  }
  double MakeMap() {
    const double m = Call("ds_map_create").Real();
    Call("ds_map_add", {m, "name", "hero"});
    Call("ds_map_add", {m, "lives", 3});
    return m;
  }
};

TEST_F(SecureMaps, AFileRoundTripsOnTheSameMachine) {
  const double m = MakeMap();
  EXPECT_EQ(Call("ds_map_secure_save", {m, "s.dat"}).Real(), 0);
  const std::string text = ReadText(save_ / "s.dat");
  ASSERT_GT(text.size(), 80u);
  // The file opens with a header of 80 lower-case hex digits, which is 40 bytes at two digits
  // each. The casts are needed because std::isxdigit is undefined for negative char values.
  for (size_t i = 0; i < 80; ++i) EXPECT_TRUE(std::isxdigit(uint8_t(text[i])) && !std::isupper(uint8_t(text[i]))) << i;
  // The key is kept beside the saves, readable by the owner only.
  struct stat st;
  ASSERT_EQ(stat((save_ / kSecureKeyFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  const double loaded = Call("ds_map_secure_load", {"s.dat"}).Real();
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Call("ds_map_find_value", {loaded, "name"}).Text(), "hero");
  EXPECT_EQ(Call("ds_map_find_value", {loaded, "lives"}).Real(), 3);
  // A second save under the same key gives the same header.
  Call("ds_map_secure_save", {m, "t.dat"});
  // The whole file is compared, not just the header: with the same map, key and device id the
  // output must be identical, so nothing random may go into it.
  EXPECT_EQ(ReadText(save_ / "t.dat"), text);
  // No map: an empty map comes back.
  EXPECT_EQ(Call("ds_map_secure_save", {-4, "e.dat"}).Real(), 0);
  const double empty = Call("ds_map_secure_load", {"e.dat"}).Real();
  ASSERT_GE(empty, 0);
  EXPECT_EQ(Call("ds_map_size", {empty}).Real(), 0);
}

TEST_F(SecureMaps, AnyChangeAnotherMachineOrAShortFileIsRefused) {
  const double m = MakeMap();
  Call("ds_map_secure_save", {m, "s.dat"});
  const std::string text = ReadText(save_ / "s.dat");
  int32_t highest = 0, count = 0;
  // Counted with the map from MakeMap already in use, and compared at the end: a refused load must
  // free whatever map it had begun to build.
  const int32_t before = DsMap_CountInUse(&highest, &count);
  // One changed byte anywhere: in the header, in the body, at the end.
  for (size_t at : {size_t(0), size_t(40), size_t(79), size_t(80), text.size() / 2, text.size() - 1}) {
    std::string bad = text;
    // Picks a byte that differs from the present one. In the lower-case header an 'a' becomes 'A',
    // the same hex value, and that must be refused too.
    bad[at] = bad[at] == 'A' ? 'B' : 'A';
    WriteText(save_ / "bad.dat", bad);
    EXPECT_EQ(Call("ds_map_secure_load", {"bad.dat"}).Real(), -1) << at;
  }
  WriteText(save_ / "short.dat", text.substr(0, 79));
  EXPECT_EQ(Call("ds_map_secure_load", {"short.dat"}).Real(), -1);
  WriteText(save_ / "cut.dat", text.substr(0, text.size() - 4));
  EXPECT_EQ(Call("ds_map_secure_load", {"cut.dat"}).Real(), -1);
  EXPECT_EQ(Call("ds_map_secure_load", {"missing.dat"}).Real(), -1);
  DsMap_SetSecureDeviceId("machine-two");
  EXPECT_EQ(Call("ds_map_secure_load", {"s.dat"}).Real(), -1);
  // The right id is set again so that the next refusal can come only from the missing key.
  DsMap_SetSecureDeviceId("machine-one");
  // Without the key nothing loads: a forged file cannot be made from public facts.
  fs::remove(save_ / kSecureKeyFile);
  EXPECT_EQ(Call("ds_map_secure_load", {"s.dat"}).Real(), -1);
  EXPECT_EQ(DsMap_CountInUse(&highest, &count), before);
}

TEST_F(SecureMaps, AFailedSaveAnswersMinusOneAndKeepsTheOldFile) {
  const double m = MakeMap();
  ASSERT_EQ(Call("ds_map_secure_save", {m, "s.dat"}).Real(), 0);
  const std::string text = ReadText(save_ / "s.dat");
  // The extra entry makes the new output differ from the old, so finding the old text afterwards
  // proves that the file was not replaced.
  Call("ds_map_add", {m, "more", 1});
  Host_SetWriteFault(10);
  EXPECT_EQ(Call("ds_map_secure_save", {m, "s.dat"}).Real(), -1);
  Host_SetWriteFault(-1);
  EXPECT_EQ(ReadText(save_ / "s.dat"), text);
  EXPECT_EQ(Call("ds_map_secure_save", {m, "../../out.dat"}).Real(), -1);
}

TEST_F(SecureMaps, BuffersRoundTrip) {
  const double m = MakeMap();
  // The buffer begins with 16 bytes, yet offset 100 is changed below, so the save has to make it
  // grow.
  const double b = Call("buffer_create", {16, 1, 1}).Real();
  EXPECT_EQ(Call("ds_map_secure_save_buffer", {m, b}).Real(), 0);
  // Loading reads from the buffer's current position, so it has to go back to the start after the
  // save has moved it.
  Call("buffer_seek", {b, 0, 0});
  const double loaded = Call("ds_map_secure_load_buffer", {b}).Real();
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Call("ds_map_find_value", {loaded, "name"}).Text(), "hero");
  // One byte changed in the buffer: refused.
  Call("buffer_poke", {b, 100, 1, 'A' + 'B' - Call("buffer_peek", {b, 100, 1}).Real()});
  Call("buffer_seek", {b, 0, 0});
  EXPECT_EQ(Call("ds_map_secure_load_buffer", {b}).Real(), -1);
  EXPECT_EQ(Call("ds_map_secure_load_buffer", {99}).Real(), -1);
  Call("buffer_delete", {b});
}

}  // namespace
