// SqliteLogWrites: a file layer under SQLite (a VFS over the system's default) that gathers the
// writes of a commit to its write-ahead log into one system call.
//
// SQLite writes each page of a commit to the log as two writes (a 24-byte frame header, then the
// page), so a commit of twenty pages costs forty system calls. This layer keeps the writes to a
// log that follow each other in the file in memory and writes them with one call:
//
// - when the commit's last frame is complete (the frame whose header holds the database size, which
//   SQLite sets on a commit's last frame only), so that the frames are in the file before SQLite
//   makes the commit visible to other connections in its shared index, and a failure is returned
//   by that write, failing the commit;
// - before any other operation on the log (a read, a sync, a size, a truncation, a close, a write
//   elsewhere in the file), so that SQLite and the file never disagree on what is written;
// - when 124 KiB have gathered (the most the default layer writes in one call).
// A write that does not carry on from the last one (a frame written again, a frame header's
// checksum rewritten in place once the commit's frames are written, the log begun anew) goes to
// the file at once, since nothing may follow it before the commit is shown.
// The bytes reach the file in the order SQLite wrote them; nothing else changes. Every file that
// is not a log (the database, its temporary files) passes straight to the default layer.
//
// Thread safety: a log file object belongs to its connection, as in SQLite; the layer is
// registered once, on first use, from any thread.
#pragma once

namespace tessaron::db_detail {

// The name to give sqlite3_open_v2: the layer, registered (not as the default) on first use.
const char* LogWritesVfs();

}  // namespace tessaron::db_detail
