#pragma once

// Whole-file replacement for the files the server rewrites (the attendance,
// the token files): the new contents go to a file beside the old one, are
// synced, and take its name in one rename, so a reader or a crash sees the
// old contents or the new, never half. Owner-readable only on Linux.

#include <filesystem>
#include <string>
#include <string_view>

namespace exam {

// Returns the error text, empty on success; the old file is untouched on error.
// (Not "ReplaceFile": windows.h makes that name a macro.)
std::string ReplaceWholeFile(const std::filesystem::path& path, std::string_view contents);

}  // namespace exam
