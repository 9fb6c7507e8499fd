// The state file's calls to the file system: POSIX on Linux (store_files_posix.cpp),
// Win32 on Windows (store_files_win.cpp). Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qb {

// What tells that a file is still the one this process wrote or read whole.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t index = 0;    // inode, or the volume's file index
  std::int64_t modified = 0;  // last modification, in the system's finest unit
  std::uint64_t size = 0;
  bool ownerOnly = false;  // mode 0600, or a protected access list of the owner alone
  bool operator==(const FileStamp&) const = default;
};

enum class FileRead { Missing, Failed, Read };

// A file-size limit below the history's size must fail the save, not end the
// program. Called before any thread runs.
void survive_file_size_limit();

// Temp file, flush, rename, flush the folder: a power loss leaves the old or the
// new file whole. The temporary sibling is fresh and owner-only; whatever held
// its name is removed, never followed. Missing folders are made owner-only.
// On failure the temp file is removed and path is untouched. written is the
// new file's stamp, when it could be taken.
bool replace_file(const std::string& path, const std::string& bytes,
                  std::optional<FileStamp>& written);
// The stamp of what path names now (links followed).
std::optional<FileStamp> stamp_file(const std::string& path);
// Reads the whole file without blocking: whatever is not a regular file counts as unreadable.
FileRead read_file(const std::string& path, std::string& text, FileStamp& stamp);
// Moves the file to "<path>.unreadable-<ms>" (owner-only; a link is moved as it
// is) and deletes all but the newest `keep` such copies.
void set_aside_unreadable(const std::string& path, std::size_t keep);
// Faults in the pages of fresh memory in one call where the system offers one.
void prefault(char* data, std::size_t size);

}  // namespace qb
