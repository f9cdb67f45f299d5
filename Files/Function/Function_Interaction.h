// The keyboard and mouse builtins and their registrar, with the dialog and high-score rows.
#pragma once

// Registers the interaction builtins in their fixed order: the dialog bodies come from
// Function_InteractionDialog, the high-score bodies from the score table, the gesture
// builtins last.
void Function_Interaction_Init();
// device_mouse_check_button and its pressed and released forms, device_mouse_x and
// device_mouse_y, each also under its Varn_ name (registered among the runner's own builtins).
void Interaction_RegisterDeviceMouseBuiltins();

// keyboard_check for compiled code: 0 no key held, 1 any key held, 2..255 that key.
bool IO_KeyboardCheck(int key);
// The mouse checks of one device: 0 none of 1..5, 1..5 that button, -1 any of 1..5.
bool Mouse_CheckButton(int button, int device);
bool Mouse_CheckButtonPressed(int button, int device);
bool Mouse_CheckButtonReleased(int button, int device);
