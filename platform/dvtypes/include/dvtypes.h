/* dvtypes.h - the types library: plain records with a C function interface,
 * usable from C and C++, plus (in C++) the header-inline value wrappers.
 *
 * General conventions of this library
 * -----------------------------------
 * - Functions are named Dv<Type>_<verb>; the record operated on comes first.
 * - Functions that do something and may fail return int: 0 on success,
 *   non-zero on failure. Predicates return non-zero for "yes". The one
 *   exception is DvFile_isOpen, which returns 0 when the file IS open.
 * - Storage: every record with a data pointer carries DvDataFlags. Bit 0
 *   (DV_DATA_OWNED) set: the library allocated the storage and frees it.
 *   Bit 0 clear: the record wraps memory owned elsewhere; the library never
 *   frees it and never writes into it. An operation that must change a
 *   wrapped array first gives the record owned storage of its own ("detach");
 *   the wrapped memory is left as it was.
 *   Bit 1 (DV_DATA_EMBEDDED, with bit 0 clear): the storage lies inside the
 *   object that holds the record (fixed-size vectors and matrices). assign,
 *   copy and swap of a vector or matrix write such storage in place when the
 *   size or shape stays the same; otherwise they detach as above.
 * - Allocation failure is reported through a null data pointer: the record
 *   is left empty (count/size/rows/cols 0, data null) and the function
 *   returns non-zero. A request for zero elements never allocates and never
 *   fails. The C++ wrappers turn a null data pointer after a non-empty
 *   request into std::bad_alloc.
 * - The destruct functions free only owned storage and leave an empty,
 *   zeroed record (an array keeps its descriptor); calling them again on
 *   that record does nothing.
 * - A failed growth of an array or string releases its old elements too:
 *   the null data pointer is the only report the wrappers look at.
 * - Storage made without source data is zero-filled (arrays, strings,
 *   matrices, vectors).
 * - Numbers in text forms are written independently of the process locale.
 */
#ifndef DVTYPES_H
#define DVTYPES_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#define DVTYPES_API __attribute__((visibility("default")))

/* ------------------------------------------------------------------------
 * Scalar types
 * ---------------------------------------------------------------------- */
typedef unsigned long DvSize;   /* element counts and indices */
typedef double DvReal;
typedef uint32_t DvDataFlags;   /* bit 0: owns storage; bit 1: storage embedded in the record */
typedef int64_t DvTimeStamp;    /* milliseconds since the Unix epoch (UTC) */

#define DV_DATA_OWNED ((DvDataFlags)1u)
#define DV_DATA_EMBEDDED ((DvDataFlags)2u)

/* All ones: "to the end" for DvString_erase, "append" for DvArray_insert. */
#define DV_SIZE_ALL_ONES ((DvSize)-1)

/* Thread priorities, 0 lowest to 6 highest. */
typedef int DvThreadPriority;
enum {
    DvThreadPriority_Idle = 0,
    DvThreadPriority_Lowest = 1,
    DvThreadPriority_Low = 2,
    DvThreadPriority_Normal = 3,
    DvThreadPriority_High = 4,
    DvThreadPriority_Highest = 5,
    DvThreadPriority_Realtime = 6
};

/* Hand identifier of the finger-tracking calls. */
typedef enum DvHandId { DvHandId_Left = 0, DvHandId_Right = 1 } DvHandId;

/* ------------------------------------------------------------------------
 * Arrays
 * ---------------------------------------------------------------------- */

/* Element type description. Every hook may be null:
 *   init     constructs a default element in raw memory (null: zero bytes);
 *            cannot fail.
 *   copy     copy-constructs destination (raw memory) from source; returns 0
 *            on success; on failure the destination must need no destroy
 *            (null: memcpy, cannot fail).
 *   destroy  releases what an element holds (null: nothing).
 *   move     moves source into raw destination; source becomes raw memory
 *            (null: memcpy, so elements are bitwise relocatable).
 *   compare  orders two elements, <0, 0, >0 (null: memcmp of the bytes).
 * DV_DESCRIPTOR_TEXT marks NUL-terminated text (char elements whose count
 * includes one terminating NUL): append and insert then work on the
 * characters before the terminator and keep exactly one terminator. */
#define DV_DESCRIPTOR_TEXT 1u
typedef struct DvArrayDescriptor {
    DvSize elementSize;
    uint32_t flags;
    void (*init)(void* element);
    int (*copy)(void* destination, const void* source);
    void (*destroy)(void* element);
    void (*move)(void* destination, void* source);
    int (*compare)(const void* a, const void* b);
    const char* name;
} DvArrayDescriptor;

#ifdef __cplusplus
struct DvArray;
struct DvString;
struct DvByteArray;
struct DvIntArray;
struct DvStringArray;
struct DvMatrix;
struct DvVector;
struct DvVector3;
struct DvFile;
struct DvLibraryLoader;
#else
typedef struct DvArray DvArray;
typedef struct DvArray DvString;
typedef struct DvArray DvByteArray;
typedef struct DvArray DvIntArray;
typedef struct DvArray DvStringArray;
typedef struct DvMatrix DvMatrix;
typedef struct DvVector DvVector;
typedef struct DvVector3 DvVector3;
typedef struct DvFile DvFile;
typedef struct DvLibraryLoader DvLibraryLoader;
#endif

/* Quaternion w + xi + yj + zk. */
typedef struct DvQuaternion {
    double w, x, y, z;
} DvQuaternion;

/* Version of an application or library. */
#define DV_VERSION_EXTRA_SIZE 256
typedef struct DvVersion {
    int32_t major;
    int32_t minor;
    int32_t revision;
    int32_t build;
    int32_t repositoryVersion;
    char extra[DV_VERSION_EXTRA_SIZE]; /* free text, UTF-8, NUL-terminated */
} DvVersion;

/* Short version (firmware): major.minor.revision. */
typedef struct DvSimpleVersion {
    int32_t major;
    int32_t minor;
    int32_t revision;
} DvSimpleVersion;

/* Device identifier.
 * - A legacy unit has a non-zero 32-bit legacyId; its device type is the top
 *   12 bits (type family: the top 8 bits). Text form: 8 upper-case hex digits.
 * - A current unit has legacyId 0, a product code and a serial number. The
 *   product code is "<family>" or "<family>-<revision>" (e.g. "BH10-2");
 *   the text form is "<product code>-<serial as 8 upper-case hex digits>".
 *   A body hub is a current unit whose product code begins with "BH".
 * - The all-zero id has the empty text form. */
#define DV_DEVICE_PRODUCT_CODE_SIZE 32
typedef struct DvDeviceId {
    uint32_t legacyId;
    uint32_t serial;
    char productCode[DV_DEVICE_PRODUCT_CODE_SIZE];
} DvDeviceId;

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptors of the library's array types. */
DVTYPES_API extern const DvArrayDescriptor g_dvStringDescriptor;      /* char, text */
DVTYPES_API extern const DvArrayDescriptor g_dvByteArrayDescriptor;   /* uint8_t */
DVTYPES_API extern const DvArrayDescriptor g_dvIntArrayDescriptor;    /* int32_t */
DVTYPES_API extern const DvArrayDescriptor g_dvStringArrayDescriptor; /* DvString, deep copies */

/* Array functions. "Raw" records (construct, copyConstruct) are overwritten
 * without being released first. */
DVTYPES_API int DvArray_construct(DvArray* array, const DvArrayDescriptor* descriptor, DvSize count,
                                  const void* source);
DVTYPES_API int DvArray_copyConstruct(DvArray* destination, const DvArray* source);
/* destination takes source's descriptor and a deep copy of its elements; nothing when equal pointers */
DVTYPES_API int DvArray_copy(DvArray* destination, const DvArray* source);
/* replaces the elements by count copies from items (items may point into the array) */
DVTYPES_API int DvArray_assign(DvArray* array, DvSize count, const void* items);
/* room for at least count elements; never shrinks */
DVTYPES_API int DvArray_reserve(DvArray* array, DvSize count);
/* new elements are default-constructed; for text the last element is the NUL */
DVTYPES_API int DvArray_resize(DvArray* array, DvSize count);
DVTYPES_API int DvArray_append(DvArray* array, const DvArray* other);
/* inserts count items before index; index all ones or beyond the end appends */
DVTYPES_API int DvArray_insert(DvArray* array, DvSize index, DvSize count, const void* items);
DVTYPES_API void DvArray_swap(DvArray* a, DvArray* b);
/* 0 = equal; else the sign orders lexicographically (shorter first when one
 * is a prefix). Empty arrays are equal whatever their descriptors. */
DVTYPES_API int DvArray_compare(const DvArray* a, const DvArray* b);
DVTYPES_API void DvArray_destruct(DvArray* array);

/* Strings: UTF-8, count includes the NUL; an empty string has count 0. */
DVTYPES_API int DvString_assign(DvString* string, DvSize count, const char* characters);
DVTYPES_API int DvString_assignCharArray(DvString* string, const char* text);
/* UTF-32 (wchar_t) to UTF-8; an invalid code point becomes U+FFFD */
DVTYPES_API int DvString_assignWCharArray(DvString* string, const wchar_t* text);
/* UTF-8 to wchar_t: writes at most destinationCount - 1 characters and a NUL
 * (nothing when destinationCount is 0 or destination null); returns the
 * number of wide characters of the whole text (NUL not counted). Each byte
 * of an invalid UTF-8 sequence becomes U+FFFD. */
DVTYPES_API DvSize DvString_copyToWCharArray(const DvString* string, wchar_t* destination,
                                             DvSize destinationCount);
DVTYPES_API int DvString_append(DvString* string, const DvString* other);
/* non-zero when the string holds no character */
DVTYPES_API int DvString_empty(const DvString* string);
/* non-zero when string ends with suffix; flags 0: exact bytes; flags 1:
 * ASCII letters compared without case. An empty suffix always matches. */
DVTYPES_API int DvString_endsWith(const DvString* string, const char* suffix, int flags);
/* removes count characters from start; count all ones: to the end */
DVTYPES_API int DvString_erase(DvString* string, DvSize start, DvSize count);
DVTYPES_API int DvString_push_back(DvString* string, char character);
/* replaces every non-overlapping occurrence of before (left to right) by
 * after; returns the number of replacements (0 for an empty before) */
DVTYPES_API DvSize DvString_replaceAll(DvString* string, const char* before, const char* after);
/* destination = source without leading and trailing blank, tab, line feed,
 * vertical tab, form feed and carriage return; destination may be source */
DVTYPES_API int DvString_trimmed(const DvString* source, DvString* destination);
/* destination = the pieces of text between separator characters; empty
 * pieces (runs of separators, separators at either end) are dropped */
DVTYPES_API int DvStringArray_fromSplicedString(DvStringArray* destination, const char* text,
                                                const char* separators);

/* ------------------------------------------------------------------------
 * Matrices: row-major doubles; element (r, c) at data[r * stride + c].
 * ---------------------------------------------------------------------- */
struct DvMatrix;
/* raw record: owned storage of rows x cols with the given stride (0: cols),
 * filled from source (read at sourceStride, 0: cols) or zero. A zero
 * dimension keeps the shape and has no storage. */
DVTYPES_API int DvMatrix_construct(DvMatrix* matrix, DvSize rows, DvSize cols, DvSize stride,
                                   const double* source, DvSize sourceStride);
/* as construct, on a live record: the old owned storage is released (reused
 * when it has the same rows x stride); wrapped memory is left untouched and
 * the record gets owned storage. source may point into the old storage. */
DVTYPES_API int DvMatrix_assign(DvMatrix* matrix, DvSize rows, DvSize cols, DvSize stride,
                                const double* source, DvSize sourceStride);
/* destination takes source's shape with dense owned storage (stride = cols);
 * embedded storage of the same shape is written in place */
DVTYPES_API int DvMatrix_copy(DvMatrix* destination, const DvMatrix* source);
DVTYPES_API void DvMatrix_swap(DvMatrix* a, DvMatrix* b);
DVTYPES_API void DvMatrix_destruct(DvMatrix* matrix);
/* zeroes rows x cols elements; the padding between rows is left alone */
DVTYPES_API void DvMatrix_setZero(DvMatrix* matrix);
DVTYPES_API DvSize DvMatrix_offset(const DvMatrix* matrix, DvSize row, DvSize col);
/* non-zero when rows or cols is 0 */
DVTYPES_API int DvMatrix_empty(const DvMatrix* matrix);

/* ------------------------------------------------------------------------
 * Vectors
 * ---------------------------------------------------------------------- */
DVTYPES_API int DvVector_construct(DvVector* vector, DvSize size, const double* source);
/* owned storage of size elements from source or zero; wrapped memory is
 * left untouched; source may point into the old storage */
DVTYPES_API int DvVector_assign(DvVector* vector, DvSize size, const double* source);
DVTYPES_API int DvVector_copy(DvVector* destination, const DvVector* source);
DVTYPES_API void DvVector_swap(DvVector* a, DvVector* b);
DVTYPES_API void DvVector_destruct(DvVector* vector);
DVTYPES_API void DvVector_setZero(DvVector* vector);
/* sum over the shorter size, ascending index, one accumulator */
DVTYPES_API double DvVector_dotProduct(const DvVector* a, const DvVector* b);
/* sqrt of the dot product with itself */
DVTYPES_API double DvVector_cartesianLength(const DvVector* vector);
/* divides by the length (multiplies by 1 / length) and returns the length;
 * a vector of length 0 is left unchanged */
DVTYPES_API double DvVector_normalize(DvVector* vector);
DVTYPES_API int DvVector_empty(const DvVector* vector);

/* ------------------------------------------------------------------------
 * Quaternions; source and destination may be the same record.
 * ---------------------------------------------------------------------- */
/* unit quaternion; a zero or non-finite length copies source unchanged */
DVTYPES_API void DvQuaternion_normalized(const DvQuaternion* source, DvQuaternion* destination);
/* conjugate / squared norm; a zero quaternion is copied unchanged */
DVTYPES_API void DvQuaternion_inverse(const DvQuaternion* source, DvQuaternion* destination);
/* 0 when |a.w - b.w|, |a.x - b.x|, |a.y - b.y| and |a.z - b.z| are all
 * <= tolerance (q and -q are different); non-zero otherwise or with a NaN */
DVTYPES_API int DvQuaternion_compare(const DvQuaternion* a, const DvQuaternion* b, double tolerance);

/* ------------------------------------------------------------------------
 * Files (binary and text are the same on this platform)
 * ---------------------------------------------------------------------- */
/* open an existing file: readOnly non-zero "rb", else "r+b" */
DVTYPES_API int DvFile_open(DvFile* file, const char* name, int readOnly);
DVTYPES_API int DvFile_openText(DvFile* file, const char* name, int readOnly);
/* create or empty a file: writeOnly non-zero "wb", else "w+b" */
DVTYPES_API int DvFile_create(DvFile* file, const char* name, int writeOnly);
DVTYPES_API int DvFile_createText(DvFile* file, const char* name, int writeOnly);
/* close and open the same path again: readOnly non-zero for reading only,
 * else reading and writing of the existing file */
DVTYPES_API int DvFile_reopen(DvFile* file, int readOnly);
/* 0 when the file is open, non-zero when not */
DVTYPES_API int DvFile_isOpen(const DvFile* file);
/* element counts; 0 when the file is not open */
DVTYPES_API DvSize DvFile_read(DvFile* file, void* data, DvSize elementSize, DvSize count);
DVTYPES_API DvSize DvFile_write(DvFile* file, const void* data, DvSize elementSize, DvSize count);
/* position = offset from the start */
DVTYPES_API int DvFile_seek(DvFile* file, int64_t offset);
/* position = offset bytes before the end (0: the end; negative: EINVAL) */
DVTYPES_API int DvFile_seek_r(DvFile* file, int64_t offset);
/* current position, -1 when not open or on failure */
DVTYPES_API int64_t DvFile_tell(DvFile* file);
/* non-zero at end of file, or when not open */
DVTYPES_API int DvFile_eof(DvFile* file);
/* non-zero after a read or write error, or when not open */
DVTYPES_API int DvFile_error(DvFile* file);
/* reads one line, keeping its line feed (the last line may have none);
 * 0 when a line was read, non-zero at the end of the file or on error
 * (line is then empty) */
DVTYPES_API int DvFile_getline(DvFile* file, DvString* line);
/* writes the text without a terminator; 0 when all of it was written */
DVTYPES_API int DvFile_puts(DvFile* file, const char* text);
DVTYPES_API int DvFile_flush(DvFile* file);
/* 0 on success and when the file was not open */
DVTYPES_API int DvFile_close(DvFile* file);
DVTYPES_API void DvFile_destruct(DvFile* file);
/* result = the absolute form of path (relative to the working directory),
 * "." and ".." segments and repeated or trailing "/" removed lexically;
 * the path need not exist */
DVTYPES_API int DvFile_fullPath(const char* path, DvString* result);

/* ------------------------------------------------------------------------
 * Time and threads
 * ---------------------------------------------------------------------- */
DVTYPES_API DvTimeStamp DvTimeStamp_now(void);
/* the stamp shifted by the local zone's offset from UTC at that instant */
DVTYPES_API DvTimeStamp DvTimeStamp_utcToLocalTime(DvTimeStamp utc);
/* text = "YYYY-MM-DD hh:mm:ss.zzz", the stamp shown in local time */
DVTYPES_API int DvTimeStamp_toString(DvTimeStamp stamp, DvString* text);
/* whole seconds since the Unix epoch (floor of DvTimeStamp_now / 1000) */
DVTYPES_API int64_t DvTime_getTimeOfDay(void);
DVTYPES_API int32_t DvTime_secPerDay(void); /* 86400 */
DVTYPES_API void DvTime_msleep(uint32_t milliseconds);

/* names the calling thread; the name is cut to 15 bytes (never inside a
 * UTF-8 sequence); 0 on success */
DVTYPES_API int dvNameThisThread(const char* name);
/* starts function(parameter) on a new POSIX thread; 0 on success. threadId,
 * when non-null, is a pthread_t* that receives the id of the (joinable)
 * thread; with a null threadId the thread is detached. */
DVTYPES_API int dvStartThread(void* (*function)(void*), void* parameter, void* threadId);

/* ------------------------------------------------------------------------
 * Versions and device ids
 * ---------------------------------------------------------------------- */
/* "major.minor.revision", then " build N" when build is non-zero, " rev N"
 * when repositoryVersion is non-zero, and " " + extra when extra is not
 * empty: "2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30" */
DVTYPES_API int DvVersion_toString(const DvVersion* version, DvString* text);
/* reads "major[.minor[.revision]]" and the optional parts of the text form;
 * 0 on success; on failure the version is all zero */
DVTYPES_API int DvVersion_fromString(DvVersion* version, const char* text);

DVTYPES_API int DvDeviceId_isLegacyDeviceId(const DvDeviceId* id);
DVTYPES_API int DvDeviceId_isBodyHub(const DvDeviceId* id);
/* the id reduced to its device type (serial 0). Legacy: the top 12 bits
 * with withRevision set, else the top 8. Current: the product code, without
 * its "-<revision>" part unless withRevision is set. */
DVTYPES_API DvDeviceId DvDeviceId_deviceType(const DvDeviceId* id, int withRevision);
/* the mask that selects every id of the id's type. Legacy: 0xFFF00000 with
 * withRevision set, else 0xFF000000 (as legacyId). Current: as deviceType. */
DVTYPES_API DvDeviceId DvDeviceId_deviceTypeMask(const DvDeviceId* id, int withRevision);
DVTYPES_API int DvDeviceId_toString(const DvDeviceId* id, DvString* text);
/* legacy: the type as 3 (withRevision) or 2 hex digits; current: the
 * product code, with or without its revision; all zero: empty */
DVTYPES_API int DvDeviceId_toDeviceTypeString(const DvDeviceId* id, DvString* text, int withRevision);
/* reads the text form of DvDeviceId_toString; 0 on success, else id zeroed */
DVTYPES_API int DvDeviceId_fromString(DvDeviceId* id, const char* text);

/* ------------------------------------------------------------------------
 * Run-time library loading (dlopen)
 * ---------------------------------------------------------------------- */
/* 0 on success; a loaded library is unloaded first */
DVTYPES_API int DvLibraryLoader_load(DvLibraryLoader* loader, const char* name);
DVTYPES_API int DvLibraryLoader_isLoaded(const DvLibraryLoader* loader);
/* address of symbol, null when not loaded or not found */
DVTYPES_API void* DvLibraryLoader_resolve(DvLibraryLoader* loader, const char* symbol);
DVTYPES_API void DvLibraryLoader_unload(DvLibraryLoader* loader);

/* ------------------------------------------------------------------------
 * Test hooks
 * ---------------------------------------------------------------------- */
/* the next n storage allocations of this library fail (n <= 0: none) */
DVTYPES_API void dvtypes_testFailAllocations(int n);
/* the next skip allocations succeed, then n fail */
DVTYPES_API void dvtypes_testFailAllocationsAfter(int skip, int n);
/* replaces the clock of DvTimeStamp_now and DvTime_getTimeOfDay; null
 * restores the real clock */
DVTYPES_API void dvtypes_testSetClock(DvTimeStamp (*now)(void));

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------
 * Records with data pointers. In C++ they carry header-inline constructors;
 * the field order is the same in both languages.
 * ---------------------------------------------------------------------- */
#ifdef __cplusplus
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#endif

struct DvArray {
    void* data;
    DvSize count;
    DvSize reserved;
    DvDataFlags flags;
    const DvArrayDescriptor* descriptor;
#ifdef __cplusplus
    DvArray() noexcept : data(nullptr), count(0), reserved(0), flags(0), descriptor(nullptr) {}
    DvArray(const DvArrayDescriptor* descriptor, DvSize count, const void* source);
    DvArray(const DvArray& other);
    DvArray& operator=(const DvArray& other);
    ~DvArray() { DvArray_destruct(this); }
#endif
};

struct DvMatrix {
    double* data;
    DvSize rows;
    DvSize cols;
    DvSize stride;
    DvDataFlags flags;
#ifdef __cplusplus
    DvMatrix() noexcept : data(nullptr), rows(0), cols(0), stride(0), flags(0) {}
    /* owned rows x cols storage (stride 0: cols), from data or zero; a zero
     * dimension leaves a 0 x 0 record without storage */
    DvMatrix(DvSize rows, DvSize cols, DvSize stride = 0, const double* data = nullptr);
    DvMatrix(const DvMatrix& other);
    DvMatrix& operator=(const DvMatrix& other);
    ~DvMatrix() { DvMatrix_destruct(this); }
#endif
};

struct DvVector {
    double* data;
    DvSize size;
    DvDataFlags flags;
#ifdef __cplusplus
    DvVector() noexcept : data(nullptr), size(0), flags(0) {}
    explicit DvVector(DvSize size, const double* source = nullptr);
    DvVector(const DvVector& other);
    DvVector& operator=(const DvVector& other);
    /* (nothing to release without storage: no call into the library) */
    ~DvVector()
    {
        if (data != nullptr)
            DvVector_destruct(this);
    }
#endif
};

/* A three-element vector whose storage is inside the record: the DvVector
 * header (data = values, size 3, flags DV_DATA_EMBEDDED) and three doubles. */
#ifdef __cplusplus
struct DvVector3 : DvVector {
    double values[3];
    DvVector3() noexcept : DvVector(), values{0.0, 0.0, 0.0} { bind(); }
    DvVector3(double x, double y, double z) noexcept : DvVector(), values{x, y, z} { bind(); }
    DvVector3(const DvVector3& other) noexcept : DvVector(), values{other.values[0], other.values[1], other.values[2]}
    {
        bind();
    }
    DvVector3& operator=(const DvVector3& other) noexcept
    {
        values[0] = other.values[0];
        values[1] = other.values[1];
        values[2] = other.values[2];
        return *this;
    }
    /* storage of its own: released only if a C call put other storage in */
    ~DvVector3()
    {
        if (data != values)
            DvVector_destruct(this);
        data = nullptr;
    }
    double& operator[](DvSize i) noexcept { return values[i]; }
    const double& operator[](DvSize i) const noexcept { return values[i]; }
    /* (0, 0, 0), built once on first use (thread-safe), destroyed at exit */
    static const DvVector3& zero3()
    {
        static const DvVector3 zero;
        return zero;
    }

private:
    void bind() noexcept
    {
        data = values;
        size = 3;
        flags = DV_DATA_EMBEDDED;
    }
};
#else
struct DvVector3 {
    double* data;
    DvSize size;
    DvDataFlags flags;
    double values[3];
};
#endif

/* An open or closed file. Zero-initialise before first use (C++ does so). */
struct DvFile {
    void* handle;      /* FILE*, null when closed */
    char* path;        /* the name it was opened with (malloc), or null */
    int32_t text;      /* non-zero when opened as text */
    int32_t lastError; /* errno of the last failed operation */
#ifdef __cplusplus
    DvFile() noexcept : handle(nullptr), path(nullptr), text(0), lastError(0) {}
    DvFile(const DvFile&) = delete;
    DvFile& operator=(const DvFile&) = delete;
    ~DvFile() { DvFile_destruct(this); }
#endif
};

/* A library loaded at run time. Zero-initialise before first use. */
struct DvLibraryLoader {
    void* handle; /* dlopen handle, null when not loaded */
#ifdef __cplusplus
    DvLibraryLoader() noexcept : handle(nullptr) {}
    DvLibraryLoader(const DvLibraryLoader&) = delete;
    DvLibraryLoader& operator=(const DvLibraryLoader&) = delete;
    ~DvLibraryLoader() { DvLibraryLoader_unload(this); }
#endif
};

#ifdef __cplusplus
#include "dvtypes_wrappers.h"
#define DVTYPES_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DVTYPES_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Field orders and sizes shared with code built against the platform. */
DVTYPES_STATIC_ASSERT(sizeof(DvSize) == 8, "DvSize is 64-bit");
DVTYPES_STATIC_ASSERT(sizeof(DvDataFlags) == 4, "DvDataFlags is 32-bit");
DVTYPES_STATIC_ASSERT(offsetof(struct DvArray, data) == 0, "DvArray.data");
DVTYPES_STATIC_ASSERT(offsetof(struct DvArray, count) == 8, "DvArray.count");
DVTYPES_STATIC_ASSERT(offsetof(struct DvArray, reserved) == 16, "DvArray.reserved");
DVTYPES_STATIC_ASSERT(offsetof(struct DvArray, flags) == 24, "DvArray.flags");
DVTYPES_STATIC_ASSERT(offsetof(struct DvArray, descriptor) == 32, "DvArray.descriptor");
DVTYPES_STATIC_ASSERT(sizeof(struct DvArray) == 40, "DvArray size");
DVTYPES_STATIC_ASSERT(offsetof(struct DvMatrix, data) == 0, "DvMatrix.data");
DVTYPES_STATIC_ASSERT(offsetof(struct DvMatrix, rows) == 8, "DvMatrix.rows");
DVTYPES_STATIC_ASSERT(offsetof(struct DvMatrix, cols) == 16, "DvMatrix.cols");
DVTYPES_STATIC_ASSERT(offsetof(struct DvMatrix, stride) == 24, "DvMatrix.stride");
DVTYPES_STATIC_ASSERT(offsetof(struct DvMatrix, flags) == 32, "DvMatrix.flags");
DVTYPES_STATIC_ASSERT(sizeof(struct DvMatrix) == 40, "DvMatrix size");
DVTYPES_STATIC_ASSERT(offsetof(struct DvVector, data) == 0, "DvVector.data");
DVTYPES_STATIC_ASSERT(offsetof(struct DvVector, size) == 8, "DvVector.size");
DVTYPES_STATIC_ASSERT(offsetof(struct DvVector, flags) == 16, "DvVector.flags");
DVTYPES_STATIC_ASSERT(sizeof(struct DvVector) == 24, "DvVector size");
DVTYPES_STATIC_ASSERT(sizeof(struct DvVector3) == 48, "DvVector3: header and three doubles");
DVTYPES_STATIC_ASSERT(offsetof(DvQuaternion, w) == 0 && offsetof(DvQuaternion, x) == 8 &&
                          offsetof(DvQuaternion, y) == 16 && offsetof(DvQuaternion, z) == 24,
                      "DvQuaternion w, x, y, z");
DVTYPES_STATIC_ASSERT(offsetof(DvVersion, major) == 0 && offsetof(DvVersion, minor) == 4 &&
                          offsetof(DvVersion, revision) == 8 && offsetof(DvVersion, build) == 12 &&
                          offsetof(DvVersion, repositoryVersion) == 16 && offsetof(DvVersion, extra) == 20,
                      "DvVersion field order");
#ifdef __cplusplus
DVTYPES_STATIC_ASSERT(sizeof(DvString) == sizeof(DvArray) && sizeof(DvStringArray) == sizeof(DvArray),
                      "typed arrays are plain DvArray records");
#endif

#endif /* DVTYPES_H */
