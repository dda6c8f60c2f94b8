#pragma once
// <windows.h> for the Windows files, without its min and max macros and the
// parts of the API that nothing here uses.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
