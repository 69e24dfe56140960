// Writing a whole file with every step checked, so that a full disk or a lost connection is
// reported instead of leaving a short or empty file behind as if it were complete.
#pragma once

#include <string>
#include <string_view>

namespace rfim {

// Creates or truncates path and writes bytes to it; 0 when every write and the close
// succeeded, otherwise the system's error number of the step that failed.
int writeFileChecked(const std::string& path, std::string_view bytes);

}  // namespace rfim
