// A volume of a given size under a folder, for the SQLite files a test opens there:
// a write that would take the folder's files past the size fails as on a full disk
// (SQLITE_FULL). While it lives it is SQLite's default file layer; other files pass.
#pragma once

#include "report/ReportStore.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <utility>

// Registers itself as SQLite's default file layer and forwards each call to the previous default,
// which still does all the real input and output. Open places the real layer's file object behind
// its own header and notes whether the name starts with the folder. Write then refuses growth
// beyond the set size for such files, and the file control answers the store's question for free
// space from the same figures. SQLite keeps pointers to the object while it is registered, so
// connections opened through it must be closed before it is destroyed.
class CSmallVolume
{
public:
    // The folder must be spelled as the real layer's xFullPathname yields it, since Open compares
    // it with the full path SQLite passes for a database.
    CSmallVolume(std::string folder, int64_t size)
        : m_folder(std::move(folder)), m_size(size)
    {
        m_real = sqlite3_vfs_find(nullptr);
        // Starting from a copy keeps the real layer's version and path limit; the members set
        // below are the ones that must differ.
        m_vfs = *m_real;
        // SQLite allocates szOsFile bytes per open file, so this reserves room for File and, right
        // after it, the real layer's own file object.
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.zName = "small-volume";
        m_vfs.pNext = nullptr;
        m_vfs.pAppData = this;
        m_vfs.xOpen = &Open;
        // The forwarders swap in the real sqlite3_vfs, because its functions may use the data of
        // the structure they are handed.
        m_vfs.xDelete = [](sqlite3_vfs* v, const char* n, int s) { return Real(v)->xDelete(Real(v), n, s); };
        m_vfs.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* o) { return Real(v)->xAccess(Real(v), n, f, o); };
        m_vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int k, char* o) {
            return Real(v)->xFullPathname(Real(v), n, k, o);
        };
        m_vfs.xRandomness = [](sqlite3_vfs* v, int n, char* o) { return Real(v)->xRandomness(Real(v), n, o); };
        m_vfs.xSleep = [](sqlite3_vfs* v, int us) { return Real(v)->xSleep(Real(v), us); };
        m_vfs.xCurrentTime = [](sqlite3_vfs* v, double* t) { return Real(v)->xCurrentTime(Real(v), t); };
        m_vfs.xGetLastError = [](sqlite3_vfs* v, int n, char* o) { return Real(v)->xGetLastError(Real(v), n, o); };
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* t) {
            return Real(v)->xCurrentTimeInt64(Real(v), t);
        };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~CSmallVolume()
    {
        sqlite3_vfs_unregister(&m_vfs);
        // Registering the real layer again with 1 makes it the default once more.
        sqlite3_vfs_register(m_real, 1);
    }
    CSmallVolume(const CSmallVolume&) = delete;
    CSmallVolume& operator=(const CSmallVolume&) = delete;

    // Takes effect at the next write or question for room; files already past a smaller size are
    // not cut.
    void SetSize(int64_t size) { m_size = size; }
    // Bytes the folder's files take now.
    int64_t Used() const
    {
        // Adds up the lengths of regular files directly in the folder, whoever wrote them, but not
        // those in subfolders. A folder that cannot be opened counts as 0.
        int64_t used = 0;
        if (DIR* d = ::opendir(m_folder.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                struct stat st{};
                if (::stat((m_folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    used += st.st_size;
            }
            ::closedir(d);
        }
        return used;
    }
    // Negative when SetSize went below what is already used.
    int64_t Room() const { return m_size - Used(); }
    int64_t Full() const { return m_full; } // writes refused so far

private:
    struct File
    {
        // Must stay first: SQLite knows only the sqlite3_file pointer, and Of casts it back to
        // File.
        sqlite3_file base;
        CSmallVolume* volume;
        bool inside;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_vfs* Real(sqlite3_vfs* v) { return static_cast<CSmallVolume*>(v->pAppData)->m_real; }
    static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* R(sqlite3_file* f) { return Of(f)->real(); }

    static int Open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* out)
    {
        auto* self = static_cast<CSmallVolume*>(v->pAppData);
        File* file = Of(f);
        file->volume = self;
        // SQLite passes a null name for some temporary files; those count as outside and are never
        // limited.
        file->inside = name && std::strncmp(name, self->m_folder.c_str(), self->m_folder.size()) == 0;
        const int rc = self->m_real->xOpen(self->m_real, name, file->real(), flags, out);
        // SQLite calls xClose after a failed open if pMethods is set, so this follows the real
        // file: null there means nothing to close.
        file->base.pMethods = file->real()->pMethods ? &kMethods : nullptr;
        return rc;
    }

    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
    {
        File* file = Of(f);
        sqlite3_int64 size = 0;
        // Only growth needs room, so overwriting existing bytes works even on a full volume. With
        // 8192 bytes used, a size of 10000 and a 4096-byte file, writing 4096 bytes at offset 4096
        // grows it by 4096; 12288 exceeds 10000 and the write is refused before any byte is
        // stored.
        if (file->inside && R(f)->pMethods->xFileSize(R(f), &size) == SQLITE_OK && off + n > size
            && file->volume->Used() + (off + n - size) > file->volume->m_size) {
            ++file->volume->m_full;
            return SQLITE_FULL;
        }
        return R(f)->pMethods->xWrite(R(f), p, n, off);
    }

    // The entries are matched by position and must keep the order of sqlite3_io_methods. Version 3
    // tells SQLite that the shared-memory and fetch members are present.
    static inline const sqlite3_io_methods kMethods = {
        3,
        [](sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); },
        [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), p, n, o); },
        &Write,
        [](sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); },
        [](sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); },
        [](sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); },
        [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); },
        [](sqlite3_file* f, int* o) { return R(f)->pMethods->xCheckReservedLock(R(f), o); },
        [](sqlite3_file* f, int op, void* a) {
            // The store's question for the room left.
            if (op != CKxReportStore::kFreeBytesControl || !Of(f)->inside)
                return R(f)->pMethods->xFileControl(R(f), op, a);
            *static_cast<sqlite3_int64*>(a) = Of(f)->volume->Room();
            return SQLITE_OK;
        },
        [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); },
        [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); },
        [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
            return R(f)->pMethods->xShmMap(R(f), i, s, e, p);
        },
        [](sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); },
        [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); },
        [](sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); },
    };

    std::string m_folder;
    int64_t m_size;
    int64_t m_full = 0;
    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs{};
};
