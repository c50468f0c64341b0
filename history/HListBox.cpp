#include "HListBox.h"
