#pragma once
// A notice to the user that never holds up the code that gives it (the
// capture writer's buffer notice).
#include <string_view>

namespace varlo::platform {

// Here one line on standard error, "<caption>: <text>\n", left out when
// standard error cannot take it at once. On Windows a message box (no owner,
// OK only) shown by a thread of its own.
void showNotice(std::string_view caption, std::string_view text);

}  // namespace varlo::platform
