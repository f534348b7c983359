#include "Dxxx380.h"
