// The input layer's former header name: the keyboard and mouse state now live in IO_Main.h.
#pragma once
#include "Files/IO/IO_Main.h"
