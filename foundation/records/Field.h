// CField and CFields: one typed value in a shared packed buffer, and the ordered field list of a
// record. Fields are the value layer of the message format.
//
// Packed field (wire, file and image form), little-endian, no padding:
//   offset 0   int32  id (-1 = positional; every writer of the system writes -1)
//   offset 4   int32  N, name length in bytes (UTF-16LE, no terminator; writers use 0)
//   offset 8   int32  D, data length in bytes
//   offset 12  N bytes name, then D bytes data
// Data by kind: text = UTF-16LE code units (D = 2 x length); integer = int32; double and date =
// binary64 (a date is the OLE automation day count); rectangle = left, top, right, bottom int32;
// point = x, y int32; raw bytes as given; word array = uint32 each; variant = its stream form
// (type uint16, then the payload by type) padded with zeros to at least 32 bytes.
// A field carries no mark of its kind: readers know the kind at each position.
//
// Copies share one buffer through a plain reference count: a field and all its copies must be
// used by one thread at a time. The fields read together from one piece, image or block list
// (CFields::Init, CBlocks::Append) share one allocation and its count instead of one buffer
// each, so that a received package costs little more than its bytes; so do the fields a record
// writes (CBPItem::GetBlock, GetFields), so that a reply of many records does not cost one
// allocation per field. The same rule holds for all the fields of one allocation together.
//
// The classes of this file, Block.h and Package.h are values that nothing derives from; their
// destructors are not virtual, which keeps a field at one pointer.
#pragma once

#include <cstddef>

#include "platform/containers/Arrays.h"
#include "platform/containers/Geometry.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/OleDateTime.h"
#include "platform/variant/ComVariant.h"

namespace tessaron::detail {
class FieldSlab;
}

class CField final {
public:
    CField() = default;
    CField(const CField& other);
    CField(CField&& other) noexcept : m_pBuffer(other.m_pBuffer) { other.m_pBuffer = nullptr; }
    CField& operator=(const CField& other);
    CField& operator=(CField&& other) noexcept;
    ~CField() { Release(); }

    CField(const CString& value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const char16_t* value, LONG id = -1, LPCTSTR name = nullptr);
    CField(int value, LONG id = -1, LPCTSTR name = nullptr);
    CField(unsigned int value, LONG id = -1, LPCTSTR name = nullptr);
    // `long` is 64 bits on this platform; the field keeps the low 32 bits, as the wire has room
    // for.
    CField(long value, LONG id = -1, LPCTSTR name = nullptr);
    CField(unsigned long value, LONG id = -1, LPCTSTR name = nullptr);
    CField(double value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const CRect& value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const CPoint& value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const COleDateTime& value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const CComVariant& value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const CDWordArray& value, LONG id = -1, LPCTSTR name = nullptr);
    CField(const BYTE* data, int length, LONG id = -1, LPCTSTR name = nullptr);

    // A new field holding a copy of one packed field that starts at `packed`, of which at most
    // `available` bytes may be read. Throws CBPException kErrBadPiece when the field's declared
    // lengths run past them. *used receives the packed size when not null.
    static CField FromPacked(const BYTE* packed, std::size_t available,
                             std::size_t* used = nullptr);

    // Reading by kind; a data length that does not fit the kind gives the kind's zero value.
    LONG GetInt() const;
    double GetDouble() const;
    COleDateTime GetDate() const;
    CString GetString() const;
    CRect GetRect() const;
    CPoint GetPoint() const;
    // Objects are never created from received bytes: object types read back as VT_EMPTY.
    CComVariant GetVariant() const;
    // Appends D / 4 words to the array (which is not cleared first).
    void GetValue(CDWordArray& words) const;

    operator int() const { return GetInt(); }
    operator long() const { return GetInt(); }
    operator unsigned int() const { return static_cast<UINT>(GetInt()); }
    operator unsigned long() const { return static_cast<ULONG>(GetInt()); }
    operator double() const { return GetDouble(); }
    operator COleDateTime() const { return GetDate(); }
    operator CString() const { return GetString(); }
    operator CRect() const { return GetRect(); }
    operator CPoint() const { return GetPoint(); }
    operator CComVariant() const { return GetVariant(); }

    BOOL IsEmpty() const { return m_pBuffer == nullptr ? TRUE : FALSE; }
    LONG GetID() const;
    CString GetName() const;
    const BYTE* GetDataPTR() const;
    int GetDataLength() const;
    // 12 + N + D; an empty field packs as an empty positional field of 12 bytes.
    int GetBytesPack() const;
    // 16 + N + D, the size of the shared buffer.
    int GetBytesMem() const;
    // Writes GetBytesPack() bytes; returns that count.
    int WriteToBuffer(BYTE* out) const;

    // Number of fields sharing this buffer (0 for an empty field); for a field read together
    // with others, the number of fields sharing their common allocation.
    int GetRefCount() const;

private:
    friend class tessaron::detail::FieldSlab;
    void Init(LONG id, LPCTSTR name, const BYTE* data, int length);
    void Release();
    BYTE* Data();

    // [tag, host order][id][N][D][name][data]: the packed field behind a 4-byte tag. A positive
    // tag is the buffer's own reference count; a negative one is the distance back to the shared
    // allocation (FieldSlab) whose count stands for it.
    BYTE* m_pBuffer = nullptr;
};

namespace tessaron::detail {

// One allocation for many fields read together: a count, then each field's packed bytes behind
// a tag that leads back to the count. The allocation lives while the slab object or any of its
// fields does.
class FieldSlab {
public:
    // Room for fields whose packed sizes add up to `packedBytes`, `fields` of them.
    FieldSlab(std::size_t packedBytes, std::size_t fields);
    ~FieldSlab();
    FieldSlab(const FieldSlab&) = delete;
    FieldSlab& operator=(const FieldSlab&) = delete;

    // A field holding a copy of the packed field (`size` bytes, already checked by the caller).
    CField Add(const BYTE* packed, std::size_t size);
    // A positional field without a name (the form every writer of the system makes) of
    // `dataBytes` bytes of data, which the caller writes at *data before the field is read.
    CField AddPositional(std::size_t dataBytes, BYTE** data);

    // The bytes one slab of that many fields and packed bytes takes.
    static std::size_t Bytes(std::size_t packedBytes, std::size_t fields);

private:
    BYTE* m_slab = nullptr;
    std::size_t m_used = 0;
    std::size_t m_size = 0;
};

// The header of a packed field: id, N, D.
inline constexpr std::size_t kPackedHeaderSize = 12;

// The packed size (12 + N + D) of the packed field at `packed`, whose header must be readable.
std::size_t PackedFieldSize(const BYTE* packed);

// The data of a value as the field of its kind holds it, written the same way as the CField
// constructors write it: its length in bytes, and its bytes written at `out`.
inline std::size_t DataLength(const CString& v) {
    return static_cast<std::size_t>(v.GetLength()) * 2;
}
inline std::size_t DataLength(LONG /*v*/) {
    return 4;
}
inline std::size_t DataLength(double /*v*/) {
    return 8;
}
inline std::size_t DataLength(const COleDateTime& /*v*/) {
    return 8;
}
inline std::size_t DataLength(const CRect& /*v*/) {
    return 16;
}
inline std::size_t DataLength(const CDWordArray& v) {
    return static_cast<std::size_t>(v.GetSize()) * 4;
}
void WriteData(BYTE* out, const CString& v);
void WriteData(BYTE* out, LONG v);
void WriteData(BYTE* out, double v);
void WriteData(BYTE* out, const COleDateTime& v);
void WriteData(BYTE* out, const CRect& v);
void WriteData(BYTE* out, const CDWordArray& v);

// Checks that `count` packed fields lie within `available` bytes; returns the bytes they take.
// Throws CBPException kErrBadPiece when they do not.
std::size_t MeasureFields(const BYTE* p, int count, std::size_t available);

}  // namespace tessaron::detail

class CFields final : public CArray<CField> {
public:
    CFields() = default;
    CFields(const CFields&) = default;
    CFields& operator=(const CFields&) = default;
    CFields(CFields&&) noexcept = default;
    CFields& operator=(CFields&&) noexcept = default;
    ~CFields() = default;

    // Empties the list, then reads `count` packed fields from at most `available` bytes.
    // Returns the bytes read. Throws CBPException kErrBadPiece (list left empty) when the fields do
    // not fit in the bytes.
    std::size_t Init(const BYTE* p, int count, std::size_t available);

    int GetBytesPack() const;
    int WriteToBuffer(BYTE* out) const;

    // A copy of the field at the index (sharing its buffer); an empty field outside the list.
    CField GetAt(int index) const;
};
