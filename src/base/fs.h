// The kit's file-system operations on real paths: look-ups, directories,
// atomic writes and their temporary files, bounded reads and removal of a
// whole tree. Paths are used as given; the commands join them to the
// environment's root first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::fs {

/// Text of a failed system call on a path, as strerror gives it (for
/// messages such as "open /x: No such file or directory").
std::string SysError(std::string_view op, std::string_view path, int err);

/// Cleans a slash-separated path: repeated separators collapsed, "."
/// dropped, ".." resolved against the preceding element.
std::string CleanPath(std::string_view path);

/// What kind of entry a path names.
enum class EntryKind { File, Directory, Link, Other };

/// The owner, permission bits, kind and size of one file-system entry.
struct EntryInfo {
  unsigned uid = 0;
  unsigned mode = 0;  ///< the permission bits (07777)
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
};

/// An entry looked up, or the errno of the failed look-up: callers tell a
/// missing entry (ENOENT, ENOTDIR) from one they may not look at.
using Lookup = std::expected<EntryInfo, int>;

/// Looks the path up, following a link at its end (stat).
[[nodiscard]] Lookup stat(const std::string& path);
/// Looks the path up without following a link at its end (lstat).
[[nodiscard]] Lookup lstat(const std::string& path);
/// Looks the open file up (fstat).
[[nodiscard]] Lookup fstat(int fd);

/// Whether the path names anything, following links; every failure of the
/// look-up counts as absent.
bool exists(const std::string& path);
/// Whether the path names anything, a link itself included.
bool lexists(const std::string& path);
/// Whether the path names a directory, following links.
bool isDir(const std::string& path);
/// Whether the open file is the one the path names now (a link at its end
/// not followed).
bool sameFile(int fd, const std::string& path);

/// Creates dir and its missing parents with mode exactly 0755, whatever the
/// umask. An existing directory stays as it is.
[[nodiscard]] Status mkdirAll(const std::string& dir);

/// Makes a new directory of mode 0700 from a pattern that ends in "XXXXXX"
/// (mkdtemp) and gives its path.
[[nodiscard]] Result<std::string> makeTempDir(const std::string& pattern);

/// Writes the file atomically: a new temporary file (created exclusively,
/// never through a link, mode 0600 until the final mode is set) in tempDir,
/// or in the file's own directory when tempDir is empty; write, flush to
/// disk, set the mode, rename over the path, flush the directory. Readers see
/// the old or the new content, never a part; a failed write removes its
/// temporary file. The temporary name is the file's name, a dot, twelve hex
/// digits and ".tmp". Every write first sweeps the leftovers of earlier
/// writes of the same name from both directories (see removeTemporary), so
/// writes of one path must not run at once: the kit lock sees to that. When
/// tempDir lies on another file system than the file, the write goes through
/// the file's own directory.
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode,
                                     std::string_view tempDir = {});

/// Removes the temporary files that writes of the path cut short (a killed
/// process, a full disk) may have left, in the path's directory and in
/// tempDir: "<name>.tmp" of the kit's earlier versions and
/// "<name>.<12 hex digits>.tmp". Missing ones are fine; failures are passed
/// over.
void removeTemporary(const std::string& path, std::string_view tempDir = {});

/// Whether a directory entry is a temporary file of writes of `name`: the
/// fixed "<name>.tmp" of earlier kit versions, or "<name>.<12 hex>.tmp".
bool IsTemporaryOf(std::string_view entry, std::string_view name);

/// No limit on what readFile reads.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

/// Reads a file: all of it, or its first `limit` bytes when it is longer.
/// A caller that refuses files over a size reads one byte more than it
/// accepts, and so never reads a large file whole.
[[nodiscard]] Result<std::string> readFile(const std::string& path, std::size_t limit = kNoLimit);

/// Why readUntrusted gave no content.
enum class Skip {
  Missing,     ///< nothing at the path
  Link,        ///< a symbolic link, which is never followed
  Directory,
  Fifo,        ///< a named pipe, which could block the reader for ever
  Device,      ///< a character or block device (/dev/zero never ends)
  Socket,
  TooLarge,    ///< more bytes than the reader's limit
  Unreadable,  ///< it could not be opened or read
};

/// A file that readUntrusted did not read, and why.
struct Skipped {
  Skip why = Skip::Unreadable;
  int err = 0;            ///< Unreadable: the errno
  std::size_t limit = 0;  ///< TooLarge: the limit
  /// Why, in plain words that follow the file's name: "is a symbolic link,
  /// which the kit does not follow", "is a named pipe (FIFO), not a regular
  /// file", "is larger than 1 MiB", "cannot be read (Permission denied)".
  std::string words() const;
};

using Untrusted = std::expected<std::string, Skipped>;

/// Reads a file that a user or another program may have placed, the way
/// root may read it: a link at the end of the path is not followed (its
/// target might be a file that only root may read), only a regular file is
/// opened and read (a named pipe or a device would block the reader or never
/// end), and a file of more than `limit` bytes is not read: its size is
/// checked before reading and the reading stops one byte after the limit,
/// so neither a sparse giant nor a file that grows meanwhile can fill the
/// memory. The file is opened without blocking and judged on the opened
/// descriptor, so a name swapped between the look-up and the opening gains
/// nothing.
[[nodiscard]] Untrusted readUntrusted(const std::string& path, std::size_t limit);

/// readUntrusted for a file of which only the end counts (the log): with the
/// same checks, but a longer file is not refused: its last `tail` bytes are
/// read.
[[nodiscard]] Untrusted readUntrustedTail(const std::string& path, std::size_t tail);

/// Removes a path with everything below it; a missing path counts as
/// removed. Links are removed, never followed, and each directory is opened
/// relative to its parent, so that a link swapped in meanwhile cannot lead
/// outside the tree.
[[nodiscard]] Status removeTree(const std::string& path);

/// Removes, with everything in them, the directories directly in `dir`
/// whose names start with `prefix`, that belong to the effective user and
/// were last changed before `cutoff`. `dir` may be shared with other users
/// (the temporary directory): each entry is judged on the directory opened
/// through it (a link is not opened), emptied through that descriptor, and
/// its name goes only while it still names that directory. Failures are
/// passed over.
void removeOwnDirs(const std::string& dir, std::string_view prefix, std::chrono::system_clock::time_point cutoff);

}  // namespace base::fs
