#include "MsgDialogs.h"
