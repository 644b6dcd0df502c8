#include "station/result_store.h"
