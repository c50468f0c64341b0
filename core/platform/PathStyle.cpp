#include "platform/PathStyle.h"
