#include "station/plan.h"
