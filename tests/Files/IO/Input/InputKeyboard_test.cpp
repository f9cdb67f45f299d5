// Keyboard and mouse state through the whole path: SDL events pushed, the pump and window
// procedure, the per-frame latch, and the interaction builtins reading the frame state.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Function_Table.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Host/Input/Host_Input.h"
#include "Host/Window/Host_Messages.h"
#include "Win32/Win32_Window.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

namespace {
using bt::Call;
using Value = bt::V;

// SDL_PushEvent copies the event into its queue, so the by-value parameter may go out of scope.
// The queued event changes no input state until Win32_ProcessMessages pumps it.
void Push(SDL_Event e) { SDL_PushEvent(&e); }

// The scancode alone names the key here; keysym.sym is not set, so the path under test has to work
// from the scancode.
void Key(SDL_Scancode sc, bool down, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.repeat = repeat ? 1 : 0;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  Push(e);
}

// The position is fixed at 10, 20, which MouseButtonsWheelAndClears later reads back as the mouse
// position.
void Button(Uint8 button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.x = 10;
  e.button.y = 20;
  Push(e);
}

void Text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // One byte is held back for the terminator. strncpy fills the unused part of its range with
  // zeros, so text shorter than the limit ends properly.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  Push(e);
}

// One frame as the main loop makes it: pending messages pumped, then the latch.
void Frame() {
  // The order matters: latched first, an event pushed before this call would only show after the
  // next Frame().
  Win32_ProcessMessages();
  IO_Update();
}

// Input state, the builtin table and g_Run are global, so each test rebuilds them in SetUp.
class InputKeyboardTest : public bt::BuiltinTest {
 protected:
  void SetUp() override {
    bt::BuiltinTest::SetUp();
    ASSERT_TRUE(Host_Messages_Init());
    // Events left in the queue would otherwise be pumped by the Frame() below and show up as input
    // of the test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    Function_FreeTable();
    // Must be set before Function_Interaction_Init, which registers the virtual-keyboard rows only
    // when this flag is true.
    g_Archive.header.secondGeneration = true;
    Function_Interaction_Init();
    Run_SetMessagePump(Win32_ProcessMessages);
    g_Run = RunState{};
    g_Run.running = true;
    Host_Input_ResetKeys();
    IO_Init();
    // One idle frame, so a test's first latch is compared with a settled state and not with
    // whatever IO_Init left.
    Frame();
  }
  void TearDown() override {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The pump is a global hook; it is taken out again so that it does not outlast the fixture.
    Run_SetMessagePump(nullptr);
    Function_FreeTable();
    bt::BuiltinTest::TearDown();
  }
  // Also used for the mouse builtins, where key is the button number.
  static double Check(const char* name, int key) { return Call(name, {key}).Real(); }
};

TEST_F(InputKeyboardTest, EdgesLiveOneFrameAndAQuickTapIsPressedAndReleasedNotHeld) {
  // Both events fall into one pump, so the held state is already back to 0 at the latch. Only the
  // separately kept edges show that the key was touched.
  Key(SDL_SCANCODE_A, true);
  Key(SDL_SCANCODE_A, false);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 'A'), 1);
  EXPECT_EQ(Check("keyboard_check_released", 'A'), 1);
  EXPECT_EQ(Check("keyboard_check", 'A'), 0);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 'A'), 0);
  EXPECT_EQ(Check("keyboard_check_released", 'A'), 0);

  // Held across frames: pressed once, then only held; auto-repeat is no new press.
  Key(SDL_SCANCODE_D, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 'D'), 1);
  // Zeroed so that the 'D' expected below can only come from the auto-repeat, which sets the last
  // key without making a press edge.
  IO_SetLastKey(0);
  Key(SDL_SCANCODE_D, true, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 'D'), 0);
  EXPECT_EQ(Check("keyboard_check", 'D'), 1);
  EXPECT_EQ(IO_LastKey(), 'D');
  EXPECT_EQ(IO_GetKey(), 'D');
}

// The current key and the last key part ways on release: with A and B down, letting go of B turns
// the current key back to A while the last key stays B.
TEST_F(InputKeyboardTest, CurrentKeyFallsBackToTheKeyStillHeld) {
  Key(SDL_SCANCODE_A, true);
  Frame();
  Key(SDL_SCANCODE_B, true);
  Frame();
  EXPECT_EQ(IO_GetKey(), 'B');
  Key(SDL_SCANCODE_B, false);
  Frame();
  EXPECT_EQ(IO_GetKey(), 'A');
  EXPECT_EQ(IO_LastKey(), 'B');
  Key(SDL_SCANCODE_A, false);
  Frame();
  EXPECT_EQ(IO_GetKey(), 0);
  // A script write lasts until the next latch only.
  IO_SetKey(70);
  EXPECT_EQ(IO_GetKey(), 70);
  // A code outside the key range is ignored, so the 70 written before stays.
  IO_SetKey(300);
  EXPECT_EQ(IO_GetKey(), 70);
  Frame();
  EXPECT_EQ(IO_GetKey(), 0);
}

// Code 16 is the generic Shift, 160 the left one and 161 the right one.
TEST_F(InputKeyboardTest, SidedShiftIsReportedBesideTheGenericShift) {
  Key(SDL_SCANCODE_LSHIFT, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check", 16), 1);
  EXPECT_EQ(Check("keyboard_check", 160), 1);
  EXPECT_EQ(Check("keyboard_check_pressed", 160), 1);
  EXPECT_EQ(Check("keyboard_check", 161), 0);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 160), 0);
  EXPECT_EQ(Check("keyboard_check", 160), 1);
  Key(SDL_SCANCODE_RSHIFT, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check", 161), 1);
  // Right Shift is still down here, yet 16 reads as up and both 160 and 161 get a release edge.
  Key(SDL_SCANCODE_LSHIFT, false);
  Frame();
  // Releasing either side releases the generic key, and the sided codes follow the generic one.
  EXPECT_EQ(Check("keyboard_check_released", 160), 1);
  EXPECT_EQ(Check("keyboard_check_released", 161), 1);
  EXPECT_EQ(Check("keyboard_check", 16), 0);
  // The generic key already went up with the left side, so this second release makes no new edge
  // for 161.
  Key(SDL_SCANCODE_RSHIFT, false);
  Frame();
  EXPECT_EQ(Check("keyboard_check", 161), 0);
  EXPECT_EQ(Check("keyboard_check_released", 161), 0);
}

// Code 0 means no key and code 1 any key, for the edge checks too: with nothing pressed,
// keyboard_check_pressed(0) is 1. Codes outside the range, such as -5, 256 and 300, read 0.
TEST_F(InputKeyboardTest, KeyboardCheckRangesAndTheAnyAndNoneCodes) {
  struct Case {
    const char* builtin;
    int key;
    double expect;
  };
  // Nothing held.
  for (const Case& c : {Case{"keyboard_check", 0, 1}, Case{"keyboard_check", 1, 0}, Case{"keyboard_check", 300, 0},
                        Case{"keyboard_check", -5, 0}, Case{"keyboard_check_pressed", 256, 0},
                        Case{"keyboard_check_pressed", 0, 1}})
    EXPECT_EQ(Check(c.builtin, c.key), c.expect) << c.builtin << "(" << c.key << ")";
  // A key mapped to code 1 still counts as a held key for the any and none codes.
  Call("keyboard_set_map", {'Q', 1});
  // Q is stored under code 1, so 'Q' itself reads 0. No key was released in this frame, hence the
  // 1 for keyboard_check_released(0).
  Key(SDL_SCANCODE_Q, true);
  Frame();
  for (const Case& c : {Case{"keyboard_check", 0, 0}, Case{"keyboard_check", 1, 1}, Case{"keyboard_check", 'Q', 0},
                        Case{"keyboard_check_pressed", 1, 1}, Case{"keyboard_check_released", 0, 1}})
    EXPECT_EQ(Check(c.builtin, c.key), c.expect) << c.builtin << "(" << c.key << ")";
  EXPECT_TRUE(IO_KeyboardCheck(1));
  EXPECT_FALSE(IO_KeyboardCheck(0));
}

TEST_F(InputKeyboardTest, KeyMapTurnsOneKeyIntoAnotherUntilUnset) {
  Call("keyboard_set_map", {65, 66});
  EXPECT_EQ(Call("keyboard_get_map", {65}).Real(), 66);
  // A code beyond the map comes back unchanged.
  EXPECT_EQ(Call("keyboard_get_map", {400}).Real(), 400);
  Key(SDL_SCANCODE_A, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 66), 1);
  EXPECT_EQ(Check("keyboard_check", 65), 0);
  EXPECT_EQ(IO_LastKey(), 66);
  // The release is translated as well, so 66 gets its release edge. The map is unset only
  // afterwards; unset earlier, the release would go to 65 instead.
  Key(SDL_SCANCODE_A, false);
  Frame();
  EXPECT_EQ(Check("keyboard_check_released", 66), 1);
  Call("keyboard_unset_map");
  EXPECT_EQ(Call("keyboard_get_map", {65}).Real(), 65);
  Key(SDL_SCANCODE_A, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 65), 1);
  // A map to a code past 255 drops the key.
  Call("keyboard_set_map", {'C', 300});
  Key(SDL_SCANCODE_C, true);
  Frame();
  EXPECT_EQ(Check("keyboard_check", 1), 1);   // A is still held
  EXPECT_EQ(IO_LastKey(), 65);
}

TEST_F(InputKeyboardTest, InjectedKeysArriveThroughThePumpAtTheNextLatch) {
  Call("keyboard_key_press", {65});
  IO_Update();   // not pumped yet
  EXPECT_EQ(Check("keyboard_check_pressed", 65), 0);
  Frame();
  EXPECT_EQ(Check("keyboard_check_pressed", 65), 1);
  // 0x80 is the down bit of a Win32 key state: the injected press reaches the host's key state as
  // well as the latched frame.
  EXPECT_EQ(Host_Input_GetKeyState(65) & 0x80, 0x80);
  Call("keyboard_key_release", {65});
  Frame();
  EXPECT_EQ(Check("keyboard_check_released", 65), 1);
  EXPECT_EQ(Check("keyboard_check", 65), 0);
  // An injected Backspace edits the typed text as the real key does.
  IO_SetKeyboardString("ab");
  Call("keyboard_key_press", {8});
  Frame();
  EXPECT_EQ(std::string(IO_GetKeyboardString()), "a");
}

TEST_F(InputKeyboardTest, TypedTextBackspaceControlCharactersAndLength) {
  // Backspace on empty text removes nothing but is still recorded as the last character.
  Key(SDL_SCANCODE_BACKSPACE, true);
  Frame();
  EXPECT_EQ(std::string(IO_GetKeyboardString()), "");
  EXPECT_EQ(IO_LastChar(), 8u);
  Text("h\xc3\xa9");
  Text("\xf0\x9f\x98\x80");   // outside the basic plane: two UTF-16 units
  Frame();
  EXPECT_EQ(std::string(IO_GetKeyboardString()), "h\xc3\xa9\xf0\x9f\x98\x80");
  // Tab and Return arrive as control characters: they change the last character, 13 being Return,
  // but are not added to the text.
  Key(SDL_SCANCODE_TAB, true);
  Key(SDL_SCANCODE_RETURN, true);
  Frame();
  EXPECT_EQ(std::string(IO_GetKeyboardString()), "h\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(IO_LastChar(), 13u);
  // Sent as auto-repeats, which delete just as first presses do. Two are needed to remove the one
  // character stored as a surrogate pair.
  Key(SDL_SCANCODE_BACKSPACE, true, true);
  Key(SDL_SCANCODE_BACKSPACE, true, true);
  Frame();   // each unit of the pair goes with one backspace
  EXPECT_EQ(std::string(IO_GetKeyboardString()), "h\xc3\xa9");

  std::string big;
  // Even i adds one byte and odd i a two-byte character, so two code points take 3 bytes. The
  // 1,024 that are kept are 512 pairs, or 1,536 bytes.
  for (int i = 0; i < 2000; ++i) big += i % 2 ? "\xc3\xa9" : "x";
  IO_SetKeyboardString(big.c_str());
  std::string kept = IO_GetKeyboardString();
  EXPECT_EQ(kept, big.substr(0, 512 * 3));   // 1,024 code points
  // The script's text reaches the message side; it is full, so the next character restarts
  // the text from its last character.
  Text("!");
  Frame();
  // The last character kept has index 1,023, which is odd, so the restarted text begins with the
  // two-byte character.
  EXPECT_EQ(std::string(IO_GetKeyboardString()), "\xc3\xa9!");

  IO_SetKeyboardString("");
  std::string typed;
  // Calls the message side directly, without the SDL queue, so over a thousand characters land in
  // a single frame.
  for (int i = 0; i < 1030; ++i) IO_OnChar('a' + i % 26);
  Frame();
  std::string now = IO_GetKeyboardString();
  EXPECT_LT(now.size(), 16u);   // restarted near 1,023 units, still readable
  EXPECT_FALSE(now.empty());
  IO_OnChar(8);
  Frame();
  // The typed letters are ASCII, so one deleted unit is exactly one byte of the UTF-8 string.
  EXPECT_EQ(std::string(IO_GetKeyboardString()), now.substr(0, now.size() - 1));
}

TEST_F(InputKeyboardTest, MouseButtonsWheelAndClears) {
  // Unlike a key tap, a click that begins and ends within one frame reports only the release. It
  // still counts as the last button, while the current button is 0.
  Button(SDL_BUTTON_LEFT, true);
  Button(SDL_BUTTON_LEFT, false);
  Frame();
  EXPECT_EQ(Check("mouse_check_button_released", 1), 1);
  EXPECT_EQ(Check("mouse_check_button_pressed", 1), 0);
  EXPECT_EQ(Check("mouse_check_button", 1), 0);
  EXPECT_EQ(IO_GetMouseLastButton(0), 1);
  EXPECT_EQ(IO_GetMouseButton(0), 0);

  Button(SDL_BUTTON_RIGHT, true);
  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  // A positive y is a turn away from the user, read as wheel up.
  w.wheel.y = 1;
  Push(w);
  Frame();
  // Button -1 stands for any button and 0 for none, so 0 reads 0 while the right button, 2, is
  // down. Button 6 is out of range.
  struct Case {
    const char* builtin;
    std::vector<Value> args;
    double expect;
  } cases[] = {{"mouse_check_button", {2}, 1},        {"mouse_check_button", {-1}, 1},
               {"mouse_check_button", {0}, 0},        {"mouse_check_button", {6}, 0},
               {"mouse_check_button_pressed", {2}, 1}, {"mouse_wheel_up", {}, 1},
               {"mouse_wheel_down", {}, 0}};
  for (Case& c : cases) EXPECT_EQ(Call(c.builtin, c.args).Real(), c.expect) << c.builtin;
  EXPECT_EQ(IO_GetMouseButton(0), 2);
  EXPECT_EQ(IO_MouseX(0), 10);
  EXPECT_EQ(IO_MouseY(0), 20);

  // -1 clears all buttons at once, and the checks see it without waiting for a latch.
  Call("mouse_clear", {-1});
  EXPECT_EQ(Check("mouse_check_button", 2), 0);
  Frame();   // still down, but hidden until pressed again
  EXPECT_EQ(Check("mouse_check_button", 2), 0);
  EXPECT_EQ(Check("mouse_check_button", 0), 1);
  // Release and press share a frame, but this time the button ends down, so the press is reported
  // and the hiding ends.
  Button(SDL_BUTTON_RIGHT, false);
  Button(SDL_BUTTON_RIGHT, true);
  Frame();
  EXPECT_EQ(Check("mouse_check_button_pressed", 2), 1);

  Key(SDL_SCANCODE_K, true);
  Frame();
  Call("keyboard_clear", {'K'});
  EXPECT_EQ(Check("keyboard_check", 'K'), 0);
  // Clears the mouse along with the keyboard: the right button is still physically down but reads
  // 0 at once.
  Call("io_clear");
  EXPECT_EQ(Check("mouse_check_button", 2), 0);
}

TEST_F(InputKeyboardTest, PointerSlotsAreMouseDevicesAndOutOfRangeDevicesReadNothing) {
  Interaction_RegisterDeviceMouseBuiltins();
  // The last argument says whether the pointer is down; a pointer that is down reads as button 1
  // of its device.
  IO_SetDevicePosition(3, 40, 50, true);
  Frame();
  EXPECT_EQ(Call("device_mouse_check_button_pressed", {3, 1}).Real(), 1);
  EXPECT_EQ(Call("Varn_MouseCheckButton", {3, -1}).Real(), 1);
  EXPECT_EQ(Call("device_mouse_check_button", {10, 1}).Real(), 0);
  EXPECT_EQ(Call("device_mouse_check_button_released", {3, 1}).Real(), 0);
  EXPECT_TRUE(Mouse_CheckButtonPressed(1, 3));
  EXPECT_TRUE(Mouse_CheckButton(-1, 3));
  EXPECT_EQ(IO_MouseX(3), 40);
  // A frame without a new position keeps the pointer held and drops only the press edge.
  Frame();
  EXPECT_FALSE(Mouse_CheckButtonPressed(1, 3));
  EXPECT_TRUE(Mouse_CheckButton(1, 3));
  IO_SetDevicePosition(3, 41, 50, false);
  Frame();
  EXPECT_TRUE(Mouse_CheckButtonReleased(1, 3));
  EXPECT_FALSE(Mouse_CheckButton(1, 3));
  EXPECT_FALSE(IO_MouseButtonDown(0, 0));
  // Device 10 is past the last slot and reads as idle; a negative device gives position 0.
  EXPECT_FALSE(Mouse_CheckButton(1, 10));
  EXPECT_FALSE(IO_MouseWheelUp(10));
  EXPECT_EQ(IO_MouseX(-1), 0);
}

TEST_F(InputKeyboardTest, NumLockFollowsTheSystemFlag) {
  // Set on and then off, so the result does not depend on the flag's state before the test.
  Call("keyboard_set_numlock", {1});
  EXPECT_EQ(Call("keyboard_get_numlock").Real(), 1);
  Call("keyboard_set_numlock", {0});
  EXPECT_EQ(Call("keyboard_get_numlock").Real(), 0);
  // Nothing is held on the live keyboard of a headless run.
  EXPECT_EQ(Call("keyboard_check_direct", {1}).Real(), 0);
}

TEST_F(InputKeyboardTest, FocusLossClearsKeysAndTheMouse) {
  Key(SDL_SCANCODE_Z, true);
  Button(SDL_BUTTON_LEFT, true);
  Frame();
  SDL_Event e{};
  // Neither the key nor the button gets a release event here, so the focus loss alone must clear
  // them, the last key included.
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  Push(e);
  Frame();
  EXPECT_EQ(Check("keyboard_check", 'Z'), 0);
  EXPECT_EQ(Check("mouse_check_button", 1), 0);
  EXPECT_EQ(IO_LastKey(), 0);
  // The loss has already been pumped, so flushing the queue in TearDown would not undo it; the
  // gain is pumped here to give the focus back.
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  Push(e);
  Frame();
}

TEST_F(InputKeyboardTest, RegistrationOrderAndTheVirtualKeyboardRows) {
  int first = -1, last = -1, clear = -1, index = -1;
  ASSERT_TRUE(Function_Find("show_message", &first));
  ASSERT_TRUE(Function_Find("mouse_wheel_down", &last));
  ASSERT_TRUE(Function_Find("keyboard_clear", &clear));
  // The index Function_Find stores is the row in registration order, so differences between
  // indexes count the rows in between.
  EXPECT_EQ(last - first, 36);
  EXPECT_EQ(clear - last, 5);   // the four virtual-keyboard rows between
  // Without a display the dialogs answer as cancelled: No, and no number stored.
  std::unique_ptr<HostDialogProvider> headless = Host_Dialog_NewHeadless();
  // The provider is handed over as a raw pointer while headless keeps ownership, so it has to be
  // unset before the unique_ptr is destroyed.
  Host_Dialog_SetProvider(headless.get());
  EXPECT_EQ(Call("show_question", {"?"}).Real(), 0);
  const auto cancelled = Call("get_integer", {"?", 7});
  // A cancelled get_integer gives undefined, not the default 7 passed to it.
  EXPECT_EQ(RValue_Kind(&cancelled.v), VALUE_UNDEFINED);
  Host_Dialog_SetProvider(nullptr);
  // The table is emptied before registering again with the flag off. The virtual-keyboard rows are
  // then missing and keyboard_clear directly follows mouse_wheel_down.
  Function_FreeTable();
  g_Archive.header.secondGeneration = false;
  Function_Interaction_Init();
  EXPECT_FALSE(Function_Find("keyboard_virtual_show", &index));
  ASSERT_TRUE(Function_Find("mouse_wheel_down", &last));
  ASSERT_TRUE(Function_Find("keyboard_clear", &clear));
  EXPECT_EQ(clear - last, 1);
}
}  // namespace
