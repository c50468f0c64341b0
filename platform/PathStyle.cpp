#include "PathStyle.h"
