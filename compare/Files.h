#pragma once

#include <filesystem>
#include <string>

namespace compare {

// Renames from onto to, replacing a file already there in one step, as rename() does on
// Linux. Windows' rename() refuses an existing target, and removing it first would leave a
// moment with no script at all. Returns false with errno set.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// A second name (a hard link) for the file at from. Returns false with errno set.
bool linkFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file at path. Returns false with errno set.
bool removeFile(const std::filesystem::path& path);

// Creates a folder named prefix and six random characters inside folder that only this
// user may enter, as mkdtemp() does. Returns its path, or an empty one with errno set.
std::filesystem::path makeTemporaryFolder(const std::filesystem::path& folder, const std::string& prefix);

// A number for names of temporary files that no other running copy of the program uses.
unsigned long processNumber();

// A path from UTF-8 text (the arguments, the option values): on Windows a narrow string
// would otherwise be taken in the ANSI code page.
std::filesystem::path pathFromUtf8(const std::string& text);

// A path as UTF-8 text, for messages.
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace compare
