// Whole files, safe temporary files and the program's own folder. Paths are
// UTF-8, the form Linux file names take.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The whole content of the open file `fd` from its start, whatever its
// offset. False on a read error (`out` then holds what was read).
bool read_whole(int fd, std::string& out);
// Writes `bytes` at the start of the open file `fd`, whatever its offset
// (the file is not cut). False on a write error, errno set (ENOSPC when
// nothing more would go in).
bool write_whole(int fd, std::string_view bytes);

// The whole content of a regular file, or nullopt when it cannot be read
// (missing, unreadable, not a regular file).
std::optional<std::string> read_file(const std::string& path);

// Creates or truncates `path` and writes `bytes`. False on any failure
// (the file may then be partly written).
bool write_file(const std::string& path, std::string_view bytes);

// Creates a new file in the temporary folder with a unique name ending in
// `suffix` (e.g. ".tmp", ".jpg"), exclusively and with mode 0600, writes
// `bytes` to it and returns its path; nullopt on failure (nothing is left
// behind then). Never a predictable name checked first and opened later.
std::optional<std::string> write_temp_file(std::string_view suffix, std::string_view bytes = {});

// The temporary folder: $TMPDIR when it is an existing folder, else /tmp.
std::string temp_dir();

// The folder that holds the running program (no trailing "/").
std::string program_dir();

// True when both paths name one existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

// True when `path`, or a file of its folder whose name differs from it only
// in the case of ASCII letters (files copied from Windows; the record store
// reaches those), is the existing file `other`: the same device and inode,
// through links too.
bool names_file_in_any_case(const std::string& path, const std::string& other);

// The name of the account with that number, or the number when it has none.
std::string account_name(unsigned uid);

bool file_exists(const std::string& path);
bool is_directory(const std::string& path);

// True when `path` is a regular file this process can open for reading.
// Never blocks (a FIFO is refused without waiting for a writer).
bool readable_regular_file(const std::string& path);

}  // namespace platform
