#include "ConversionRun.h"
