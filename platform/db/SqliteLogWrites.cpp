#include "platform/db/SqliteLogWrites.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tessaron::db_detail {
namespace {

constexpr char kName[] = "tessaron-log-writes";
// Gathered bytes are written once this many would be exceeded: the default layer writes at most
// 128 KiB in one call.
constexpr sqlite3_int64 kMost = 124 * 1024;
constexpr int kFrameHeader = 24;  // a log frame's header, before its page

sqlite3_vfs* Default(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// A file of this layer: the default layer's file follows it in the same allocation. For a log,
// the writes gathered since the last one that reached the file.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
    char* data;  // gathered bytes (room for kMost), `size` of them, meant for `start` on
    sqlite3_int64 size;
    sqlite3_int64 start;
    sqlite3_int64 end;  // where the last write ended (-1: not known)
    bool commitFrame;   // the last write was the header of a commit's last frame
};

// The default layer's file starts right after ours (File + 1), aligned as SQLite aligns the whole.
static_assert(sizeof(File) % 8 == 0);

File* Of(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}

const sqlite3_io_methods* Real(File* f) {
    return f->real->pMethods;
}

// Writes to the file now, and notes where the write ended.
int WriteThrough(File* f, const void* bytes, int amount, sqlite3_int64 offset) {
    const int rc = Real(f)->xWrite(f->real, bytes, amount, offset);
    f->end = rc == SQLITE_OK ? offset + amount : -1;
    return rc;
}

// Writes what is gathered; what failed is dropped, as a failed write is.
int Flush(File* f) {
    if (f->size == 0) return SQLITE_OK;
    const int rc = WriteThrough(f, f->data, static_cast<int>(f->size), f->start);
    f->size = 0;
    return rc;
}

bool Gather(File* f, const void* bytes, int amount, sqlite3_int64 offset) {
    if (f->data == nullptr) {
        f->data = static_cast<char*>(std::malloc(static_cast<size_t>(kMost)));
        if (f->data == nullptr) return false;
    }
    if (f->size == 0) f->start = offset;
    std::memcpy(f->data + f->size, bytes, static_cast<size_t>(amount));
    f->size += amount;
    return true;
}

// The frame header's second word is the database's size in pages on a commit's last frame and
// zero on every other.
bool IsCommitFrameHeader(const void* bytes, int amount) {
    if (amount != kFrameHeader) return false;
    const auto* b = static_cast<const unsigned char*>(bytes);
    return (b[4] | b[5] | b[6] | b[7]) != 0;
}

// Only writes that carry on from the last one are gathered: the frames a commit appends. A write
// elsewhere (a frame written again, its header's checksum rewritten, the log begun anew) reaches
// the file at once, after what was gathered, since nothing may follow it before SQLite shows the
// commit to other connections.
int Write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    File* f = Of(file);
    if (!f->log) return Real(f)->xWrite(f->real, bytes, amount, offset);
    // The page of a commit's last frame follows its header.
    const bool completesCommit = f->commitFrame;
    f->commitFrame = IsCommitFrameHeader(bytes, amount);
    const bool follows = f->size > 0 ? offset == f->start + f->size : offset == f->end;
    if (f->size > 0 && (!follows || f->size + amount > kMost)) {
        if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    }
    if (!follows || amount >= kMost || !Gather(f, bytes, amount, offset)) {
        if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
        return WriteThrough(f, bytes, amount, offset);
    }
    // With the commit's last page the commit is in the file.
    return completesCommit ? Flush(f) : SQLITE_OK;
}

int Close(sqlite3_file* file) {
    File* f = Of(file);
    int rc = Flush(f);
    const int closed = Real(f)->xClose(f->real);
    std::free(f->data);
    f->data = nullptr;
    if (rc == SQLITE_OK) rc = closed;
    return rc;
}

int Read(sqlite3_file* file, void* bytes, int amount, sqlite3_int64 offset) {
    File* f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    return Real(f)->xRead(f->real, bytes, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    return Real(f)->xTruncate(f->real, size);
}

int Sync(sqlite3_file* file, int flags) {
    File* f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    return Real(f)->xSync(f->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    File* f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    return Real(f)->xFileSize(f->real, size);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
    File* f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    return Real(f)->xFileControl(f->real, op, arg);
}

int Lock(sqlite3_file* file, int level) {
    return Real(Of(file))->xLock(Of(file)->real, level);
}
int Unlock(sqlite3_file* file, int level) {
    return Real(Of(file))->xUnlock(Of(file)->real, level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(Of(file))->xCheckReservedLock(Of(file)->real, out);
}
int SectorSize(sqlite3_file* file) {
    return Real(Of(file))->xSectorSize(Of(file)->real);
}
int DeviceCharacteristics(sqlite3_file* file) {
    return Real(Of(file))->xDeviceCharacteristics(Of(file)->real);
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return Real(Of(file))->xShmMap(Of(file)->real, region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return Real(Of(file))->xShmLock(Of(file)->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
    Real(Of(file))->xShmBarrier(Of(file)->real);
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    return Real(Of(file))->xShmUnmap(Of(file)->real, deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return Real(Of(file))->xFetch(Of(file)->real, offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return Real(Of(file))->xUnfetch(Of(file)->real, offset, page);
}

// The methods of every file of the layer: version 3 (shared memory and mapping), as the default
// layer's on Linux.
const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* f = Of(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    f->data = nullptr;
    f->size = f->start = 0;
    f->end = -1;
    f->commitFrame = false;
    const int rc = Default(vfs)->xOpen(Default(vfs), name, f->real, flags, outFlags);
    // A file the default layer did not open is not closed either.
    f->base.pMethods = f->real->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Default(vfs)->xDelete(Default(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Default(vfs)->xAccess(Default(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return Default(vfs)->xFullPathname(Default(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return Default(vfs)->xDlOpen(Default(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
    Default(vfs)->xDlError(Default(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* lib, const char* symbol))(void) {
    return Default(vfs)->xDlSym(Default(vfs), lib, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* lib) {
    Default(vfs)->xDlClose(Default(vfs), lib);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return Default(vfs)->xRandomness(Default(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int micro) {
    return Default(vfs)->xSleep(Default(vfs), micro);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return Default(vfs)->xCurrentTime(Default(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return Default(vfs)->xGetLastError(Default(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Default(vfs)->xCurrentTimeInt64(Default(vfs), out);
}

}  // namespace

const char* LogWritesVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs vfs{};
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kName;
        vfs.pAppData = base;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

}  // namespace tessaron::db_detail
