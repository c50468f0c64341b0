#include "WinShell.h"
