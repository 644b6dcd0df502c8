#include "station/check_result.h"
