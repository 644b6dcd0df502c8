#include "station/check_result.h"

namespace varlo::station {

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass:
      return "pass";
    case Verdict::fail:
      return "fail";
    case Verdict::incomplete:
      break;
  }
  return "incomplete";
}

}  // namespace varlo::station
