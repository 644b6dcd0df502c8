#include "station/picture_checks.h"
