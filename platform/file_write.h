// Writing a whole file with every step checked, so that a full disk or a lost connection is
// reported instead of leaving a short or empty file behind as if it were complete.
#pragma once

#include <string>
#include <string_view>

namespace rfim {

// Creates or truncates path and writes bytes to it; 0 when every write and the close
// succeeded, otherwise the system's error number of the step that failed.
int writeFileChecked(const std::string& path, std::string_view bytes);

// Writes all of bytes to the open file fd, again after an interrupted or short write; 0 on
// success, otherwise the system's error number.
int writeAll(int fd, std::string_view bytes);

}  // namespace rfim
