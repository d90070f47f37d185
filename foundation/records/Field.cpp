/*
 * Packs values into reference-counted byte buffers and reads them back by kind. A constructor
 * sizes its buffer through CField::Init and writes the data behind a 12-byte header; FromPacked
 * copies a received field whole, and the getters go by the data length. Each buffer starts with a
 * tag that leads to a count, its own or the one at the head of a FieldSlab, and copying and
 * releasing work on that count alone. For a list, CFields::Init measures the packed fields first
 * and then copies them into one slab, so received lengths are checked before memory is taken for
 * them.
 */
#include "foundation/records/Field.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/Wire.h"

using namespace tessaron::wire;

namespace {

constexpr int kCountSize = 4;    // the reference count in front of the packed field
constexpr int kHeaderSize = 12;  // id, N, D
constexpr std::size_t kVariantMinSize = 32;

// Reads through memcpy because a tag need not lie on a 4-byte boundary: in a slab the tags follow
// packed fields of odd lengths too, such as raw data of 3 bytes.
int ReadCount(const BYTE* p) {
    int n;
    std::memcpy(&n, p, sizeof n);
    return n;
}
void WriteCount(BYTE* p, int n) {
    std::memcpy(p, &n, sizeof n);
}

// The length without a terminator, so u"n" gives 2. A null name gives 0, the same as an empty one.
int NameBytes(LPCTSTR name) {
    if (name == nullptr) return 0;
    return static_cast<int>(std::char_traits<char16_t>::length(name)) * 2;
}

// The variant stream form: type, then the payload by type, padded with zeros to 32 bytes.
std::vector<BYTE> VariantStream(const CComVariant& v) {
    // Starts as 32 zero bytes, so a branch below that writes no payload still leaves a full
    // stream.
    std::vector<BYTE> out(kVariantMinSize, 0);
    // Only grows the stream. Growing may move the bytes, so an address taken before the call must
    // not be used after it.
    auto room = [&out](std::size_t need) {
        if (out.size() < need) out.resize(need, 0);
    };
    PutU16(out.data(), v.vt);
    // Valid for the fixed payloads, which take at most 8 of the 30 bytes behind the type. putText
    // takes the address again, after it has made room.
    BYTE* p = out.data() + 2;
    // The count is in bytes and includes the terminator: "ab" stores 6 and takes 2 + 4 + 4 + 2 =
    // 12 bytes, well inside the padding. Twelve units fill the 32 bytes exactly; thirteen need 34
    // and make the stream grow.
    auto putText = [&](const CString& text) {
        const int units = text.GetLength();
        room(2 + 4 + static_cast<std::size_t>(units) * 2 + 2);
        BYTE* q = out.data() + 2;
        PutI32(q, units * 2 + 2);
        for (int i = 0; i < units; ++i) PutU16(q + 4 + 2 * i, text.GetAt(i));
        // The terminating NUL is already zero.
    };
    switch (v.vt) {
        case VT_I1:
            p[0] = static_cast<BYTE>(v.cVal);
            break;
        case VT_UI1:
            p[0] = v.bVal;
            break;
        case VT_I2:
            PutU16(p, static_cast<std::uint16_t>(v.iVal));
            break;
        case VT_BOOL:
            PutU16(p, static_cast<std::uint16_t>(v.boolVal));
            break;
        case VT_UI2:
            PutU16(p, v.uiVal);
            break;
        case VT_I4:
            PutI32(p, v.lVal);
            break;
        case VT_R4:
            PutF32(p, v.fltVal);
            break;
        case VT_ERROR:
            PutI32(p, v.scode);
            break;
        case VT_UI4:
            PutU32(p, v.ulVal);
            break;
        case VT_INT:
            PutI32(p, v.intVal);
            break;
        case VT_UINT:
            PutU32(p, v.uintVal);
            break;
        case VT_R8:
            PutF64(p, v.dblVal);
            break;
        case VT_CY:
            PutU64(p, static_cast<std::uint64_t>(v.cyVal.int64));
            break;
        case VT_DATE:
            PutF64(p, v.date);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // No objects here: the null class id (16 zero bytes), which the padding already holds.
            room(2 + 16);
            break;
        case VT_NULL:
            break;  // has no text form: no payload
        // Stored as an empty text, a count of 2 and its terminator. ReadVariant goes by the type
        // code and gives VT_EMPTY back, not a text.
        case VT_EMPTY:
            putText(CString());
            break;
        case VT_BSTR:
            putText(v.bstrVal);
            break;
        // Types without a branch of their own, such as VT_I8, travel as text under their original
        // type code, and ReadVariant converts the text back. If the conversion to text fails, the
        // type code stays in front of a zero payload.
        default: {
            if (v.vt & (VT_ARRAY | VT_BYREF)) break;
            CComVariant text;
            if (text.ChangeType(VT_BSTR, &v) == S_OK) putText(text.bstrVal);
            break;
        }
    }
    return out;
}

// Reads the form VariantStream writes, but accepts a field of any size, not just 32 bytes and up.
// The result stays VT_EMPTY until the payload is known to be complete, so a value that was cut
// short comes back as VT_EMPTY and not as a wrong number.
CComVariant ReadVariant(const BYTE* p, std::size_t size) {
    CComVariant v;
    if (size < 2) return v;
    const VARTYPE vt = GetU16(p);
    const BYTE* q = p + 2;
    const std::size_t left = size - 2;
    auto fixed = [&](std::size_t need) { return left >= need; };
    switch (vt) {
        case VT_I1:
            if (fixed(1)) {
                v.vt = vt;
                v.cVal = static_cast<char>(q[0]);
            }
            return v;
        case VT_UI1:
            if (fixed(1)) {
                v.vt = vt;
                v.bVal = q[0];
            }
            return v;
        case VT_I2:
            if (fixed(2)) {
                v.vt = vt;
                v.iVal = static_cast<SHORT>(GetU16(q));
            }
            return v;
        case VT_BOOL:
            if (fixed(2)) {
                v.vt = vt;
                v.boolVal = static_cast<VARIANT_BOOL>(GetU16(q));
            }
            return v;
        case VT_UI2:
            if (fixed(2)) {
                v.vt = vt;
                v.uiVal = GetU16(q);
            }
            return v;
        case VT_I4:
            if (fixed(4)) {
                v.vt = vt;
                v.lVal = GetI32(q);
            }
            return v;
        case VT_R4:
            if (fixed(4)) {
                v.vt = vt;
                v.fltVal = GetF32(q);
            }
            return v;
        case VT_ERROR:
            if (fixed(4)) {
                v.vt = vt;
                v.scode = GetI32(q);
            }
            return v;
        case VT_UI4:
            if (fixed(4)) {
                v.vt = vt;
                v.ulVal = GetU32(q);
            }
            return v;
        case VT_INT:
            if (fixed(4)) {
                v.vt = vt;
                v.intVal = GetI32(q);
            }
            return v;
        case VT_UINT:
            if (fixed(4)) {
                v.vt = vt;
                v.uintVal = GetU32(q);
            }
            return v;
        case VT_R8:
            if (fixed(8)) {
                v.vt = vt;
                v.dblVal = GetF64(q);
            }
            return v;
        case VT_CY:
            if (fixed(8)) {
                v.vt = vt;
                v.cyVal.int64 = static_cast<std::int64_t>(GetU64(q));
            }
            return v;
        case VT_DATE:
            if (fixed(8)) {
                v.vt = vt;
                v.date = GetF64(q);
            }
            return v;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // A peer never chooses an object to create here.
            return v;
        default:
            break;
    }
    // Text payload: int32 byte count (terminator included), then the text. The zero padding of a
    // value written without payload reads as a count of 0: a null text.
    CString text;
    // With fewer than 4 bytes there is no count to read, and the text stays empty as it does for a
    // count of 0.
    if (left >= 4) {
        const std::int32_t bytes = GetI32(q);
        // The subtraction cannot wrap, because left is at least 4 here. In a 32-byte stream left
        // is 30, so the largest count accepted is 26.
        if (bytes < 0 || static_cast<std::size_t>(bytes) > left - 4)
            return v;  // runs past the field
        std::size_t units = static_cast<std::size_t>(bytes) / 2;
        const BYTE* t = q + 4;
        // Takes off one closing NUL at most. NULs inside the text are kept, and a text sent
        // without a terminator keeps all its units.
        if (units > 0 && GetU16(t + 2 * (units - 1)) == 0) --units;
        std::u16string s(units, u'\0');
        for (std::size_t i = 0; i < units; ++i) s[i] = static_cast<char16_t>(GetU16(t + 2 * i));
        text = CString(s);
    }
    // These two types have no value to convert, so they are answered before the text is used. The
    // count was still checked: a VT_NULL whose count runs past the field has already returned as
    // VT_EMPTY.
    if (vt == VT_EMPTY) return v;
    if (vt == VT_NULL) return CComVariant::Null();
    CComVariant t(text);
    if (vt == VT_BSTR) return t;
    const HRESULT hr = t.ChangeType(vt);
    // A complete text that does not convert gives VT_ERROR with the reason in scode, which a
    // caller can tell apart from the VT_EMPTY of a payload that was cut short.
    if (hr != S_OK) {
        CComVariant error;
        error.vt = VT_ERROR;
        error.scode = hr;
        return error;
    }
    return t;
}

}  // namespace

// ---- CField -------------------------------------------------------------------------------

namespace {

// The shared count a buffer's tag stands for: its own, or that of its slab.
BYTE* CountOf(BYTE* buffer) {
    // A second field in a slab, behind a first one of 16 packed bytes, starts at 8 + 4 + 16 = 28
    // and has the tag -28, which leads back to the slab's first byte. A tag is not 0 in a live
    // buffer: an own count is at least 1, and slab fields start at offset 8 or later.
    const int tag = ReadCount(buffer);
    return tag > 0 ? buffer : buffer + tag;
}

void AddReference(BYTE* buffer) {
    BYTE* count = CountOf(buffer);
    WriteCount(count, ReadCount(count) + 1);
}

// Drops one reference; frees the allocation with the last one.
void DropReference(BYTE* count) {
    const int n = ReadCount(count);
    if (n > 1) {
        WriteCount(count, n - 1);
    } else {
        // The count is the first thing in either kind of allocation, so its address is the one
        // new[] returned. This is why the parameter is the count and not a field's buffer, which
        // may lie inside a slab.
        delete[] count;
    }
}

}  // namespace

CField::CField(const CField& other) : m_pBuffer(other.m_pBuffer) {
    if (m_pBuffer) AddReference(m_pBuffer);
}

CField& CField::operator=(const CField& other) {
    // Covers self-assignment, where Release would drop a reference that may be the last and clear
    // the very pointer to be copied. Two different fields of one slab have different buffers and
    // go on; the other field's own reference keeps the slab alive through the Release.
    if (m_pBuffer == other.m_pBuffer) return *this;
    Release();
    m_pBuffer = other.m_pBuffer;
    if (m_pBuffer) AddReference(m_pBuffer);
    return *this;
}

CField& CField::operator=(CField&& other) noexcept {
    if (this != &other) {
        Release();
        m_pBuffer = other.m_pBuffer;
        // The reference moves along with the pointer and the count stays as it is. If the source
        // kept its pointer, both destructors would drop the same reference.
        other.m_pBuffer = nullptr;
    }
    return *this;
}

void CField::Release() {
    if (!m_pBuffer) return;
    DropReference(CountOf(m_pBuffer));
    // Cleared so that a second Release, such as the destructor's, finds nothing to drop.
    m_pBuffer = nullptr;
}

// Gives the field a new buffer of its own with a count of 1. With null data the data bytes stay
// zero, and the constructors then fill them through Data(). The old buffer is released first, so
// data must not point into it. A negative length is taken as 0.
void CField::Init(LONG id, LPCTSTR name, const BYTE* data, int length) {
    Release();
    const int nameBytes = NameBytes(name);
    if (length < 0) length = 0;
    m_pBuffer = new BYTE[static_cast<std::size_t>(kCountSize + kHeaderSize + nameBytes + length)]();
    WriteCount(m_pBuffer, 1);
    BYTE* h = m_pBuffer + kCountSize;
    PutI32(h, id);
    PutI32(h + 4, nameBytes);
    PutI32(h + 8, length);
    for (int i = 0; i < nameBytes / 2; ++i) PutU16(h + kHeaderSize + 2 * i, name[i]);
    if (data && length > 0)
        std::memcpy(h + kHeaderSize + nameBytes, data, static_cast<std::size_t>(length));
}

// Finds the data behind the tag, the header and the name, so N must be stored before this is
// called. With the name u"n" the data starts at 4 + 12 + 2 = 18. An empty field gives null.
BYTE* CField::Data() {
    return m_pBuffer ? m_pBuffer + kCountSize + kHeaderSize + GetI32(m_pBuffer + kCountSize + 4)
                     : nullptr;
}

// ---- FieldSlab ----------------------------------------------------------------------------

namespace tessaron::detail {

namespace {
constexpr std::size_t kSlabHeader = 8;  // the count and 4 bytes unused
}  // namespace

// Three fields of 26 packed bytes each take 8 + 78 + 3 * 4 = 98 bytes.
std::size_t FieldSlab::Bytes(std::size_t packedBytes, std::size_t fields) {
    return kSlabHeader + packedBytes + fields * kCountSize;
}

FieldSlab::FieldSlab(std::size_t packedBytes, std::size_t fields)
    : m_used(kSlabHeader), m_size(Bytes(packedBytes, fields)) {
    // A tag holds the distance back to the count as a negative int32.
    if (m_size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::bad_alloc();
    // The bytes are not cleared. Add overwrites its whole share, while AddPositional leaves the
    // data bytes unset until the caller writes them.
    m_slab = new BYTE[m_size];
    WriteCount(m_slab, 1);  // the slab object's own reference
    WriteCount(m_slab + 4, 0);
}

FieldSlab::~FieldSlab() {
    // Gives up the slab object's own reference only. Fields that were handed out keep the
    // allocation, and the last of them frees it.
    DropReference(m_slab);
}

CField FieldSlab::Add(const BYTE* packed, std::size_t size) {
    // m_used never passes m_size, so the subtraction cannot wrap. The constructor's totals leave
    // exactly enough room for the announced fields; the exception comes when more is added than
    // that.
    if (m_size - m_used < size + kCountSize) throw std::length_error("FieldSlab::Add");
    BYTE* buffer = m_slab + m_used;
    WriteCount(buffer, -static_cast<int>(m_used));
    std::memcpy(buffer + kCountSize, packed, size);
    m_used += size + kCountSize;
    // The pointer is set directly below, without a copy that would count it, so the new field's
    // reference is added here. After n fields the count is n + 1 as long as the slab object lives.
    WriteCount(m_slab, ReadCount(m_slab) + 1);
    CField f;
    f.m_pBuffer = buffer;
    return f;
}

// Writes the header in place, so the value needs no packed copy beforehand. The address given in
// *data points into the slab and is good only while the slab object or one of its fields holds the
// allocation.
CField FieldSlab::AddPositional(std::size_t dataBytes, BYTE** data) {
    const std::size_t size = static_cast<std::size_t>(kHeaderSize) + dataBytes;
    if (m_size - m_used < size + kCountSize) throw std::length_error("FieldSlab::AddPositional");
    BYTE* buffer = m_slab + m_used;
    WriteCount(buffer, -static_cast<int>(m_used));
    BYTE* h = buffer + kCountSize;
    PutI32(h, -1);
    PutI32(h + 4, 0);
    PutI32(h + 8, static_cast<std::int32_t>(dataBytes));
    *data = h + kHeaderSize;
    m_used += size + kCountSize;
    WriteCount(m_slab, ReadCount(m_slab) + 1);
    CField f;
    f.m_pBuffer = buffer;
    return f;
}

// Writes the code units without a terminator, as a reader takes the length from D. The caller
// provides DataLength(v) bytes at out, here and in the other overloads.
void WriteData(BYTE* out, const CString& v) {
    const int units = v.GetLength();
    for (int i = 0; i < units; ++i) PutU16(out + 2 * i, v.GetAt(i));
}
void WriteData(BYTE* out, LONG v) {
    PutI32(out, v);
}
void WriteData(BYTE* out, double v) {
    PutF64(out, v);
}
void WriteData(BYTE* out, const COleDateTime& v) {
    PutF64(out, v.m_dt);
}
void WriteData(BYTE* out, const CRect& v) {
    PutI32(out, v.left);
    PutI32(out + 4, v.top);
    PutI32(out + 8, v.right);
    PutI32(out + 12, v.bottom);
}
void WriteData(BYTE* out, const CDWordArray& v) {
    for (int i = 0; i < v.GetSize(); ++i) PutU32(out + 4 * i, v[i]);
}

// Adds in std::size_t, because two lengths near the int32 maximum would overflow an int. A
// negative length would turn into a huge size, so on received bytes the signs must be checked
// first, as MeasureFields does.
std::size_t PackedFieldSize(const BYTE* packed) {
    return static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(GetI32(packed + 4)) +
           static_cast<std::size_t>(GetI32(packed + 8));
}

std::size_t MeasureFields(const BYTE* p, int count, std::size_t available) {
    // Each packed field takes at least its 12-byte header: a count that cannot fit is refused
    // before anything is read for it.
    if (count < 0 || static_cast<std::size_t>(count) > available / kHeaderSize)
        tessaron::ThrowMalformed(p, available);
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        const BYTE* f = p + pos;
        // Each size is checked against what is left before pos moves on, so pos stays within
        // available and this cannot wrap.
        const std::size_t left = available - pos;
        if (left < static_cast<std::size_t>(kHeaderSize)) tessaron::ThrowMalformed(p, available);
        const std::int32_t n = GetI32(f + 4);
        const std::int32_t d = GetI32(f + 8);
        if (n < 0 || d < 0) tessaron::ThrowMalformed(p, available);
        const std::size_t size = PackedFieldSize(f);
        if (size > left) tessaron::ThrowMalformed(p, available);
        pos += size;
    }
    return pos;
}

}  // namespace tessaron::detail

CField::CField(const CString& value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, static_cast<int>(tessaron::detail::DataLength(value)));
    tessaron::detail::WriteData(Data(), value);
}

// A null pointer makes a field with an empty text, which has a buffer and D = 0; IsEmpty() is
// FALSE for it.
CField::CField(const char16_t* value, LONG id, LPCTSTR name)
    : CField(value ? CString(value) : CString(), id, name) {}

CField::CField(int value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, 4);
    tessaron::detail::WriteData(Data(), static_cast<LONG>(value));
}
// The cast keeps the 32 bits, so 0xFFFFFFFE is stored as fe ff ff ff and the conversion to
// unsigned int gives the same value back.
CField::CField(unsigned int value, LONG id, LPCTSTR name)
    : CField(static_cast<int>(value), id, name) {}
CField::CField(long value, LONG id, LPCTSTR name) : CField(static_cast<int>(value), id, name) {}
CField::CField(unsigned long value, LONG id, LPCTSTR name)
    : CField(static_cast<int>(value), id, name) {}

CField::CField(double value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, 8);
    tessaron::detail::WriteData(Data(), value);
}

CField::CField(const CRect& value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, 16);
    tessaron::detail::WriteData(Data(), value);
}

CField::CField(const CPoint& value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, 8);
    PutI32(Data(), value.x);
    PutI32(Data() + 4, value.y);
}

CField::CField(const COleDateTime& value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, 8);
    tessaron::detail::WriteData(Data(), value);
}

CField::CField(const CComVariant& value, LONG id, LPCTSTR name) {
    const std::vector<BYTE> stream = VariantStream(value);
    Init(id, name, stream.data(), static_cast<int>(stream.size()));
}

CField::CField(const CDWordArray& value, LONG id, LPCTSTR name) {
    Init(id, name, nullptr, static_cast<int>(tessaron::detail::DataLength(value)));
    tessaron::detail::WriteData(Data(), value);
}

CField::CField(const BYTE* data, int length, LONG id, LPCTSTR name) {
    Init(id, name, data, length);
}

// Takes the lengths as received and allocates only after they have been found to fit. The field
// gets a buffer of its own, unlike those read by CFields::Init. A text of three units in 23
// available bytes sets *used to 18, where a next field would start.
CField CField::FromPacked(const BYTE* packed, std::size_t available, std::size_t* used) {
    if (available < static_cast<std::size_t>(kHeaderSize))
        tessaron::ThrowMalformed(packed, available);
    const std::int32_t n = GetI32(packed + 4);
    const std::int32_t d = GetI32(packed + 8);
    if (n < 0 || d < 0) tessaron::ThrowMalformed(packed, available);
    const std::size_t size = static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(n) +
                             static_cast<std::size_t>(d);
    if (size > available) tessaron::ThrowMalformed(packed, available);
    CField f;
    f.m_pBuffer = new BYTE[size + kCountSize];
    WriteCount(f.m_pBuffer, 1);
    std::memcpy(f.m_pBuffer + kCountSize, packed, size);
    if (used) *used = size;
    return f;
}

LONG CField::GetID() const {
    return m_pBuffer ? GetI32(m_pBuffer + kCountSize) : -1;
}

CString CField::GetName() const {
    if (!m_pBuffer) return CString();
    const int units = GetI32(m_pBuffer + kCountSize + 4) / 2;
    std::u16string s(static_cast<std::size_t>(units), u'\0');
    for (int i = 0; i < units; ++i)
        s[static_cast<std::size_t>(i)] =
            static_cast<char16_t>(GetU16(m_pBuffer + kCountSize + kHeaderSize + 2 * i));
    return CString(s);
}

// The cast only lets the const reader share the address calculation in Data(), which changes
// nothing.
const BYTE* CField::GetDataPTR() const {
    return const_cast<CField*>(this)->Data();
}
int CField::GetDataLength() const {
    return m_pBuffer ? GetI32(m_pBuffer + kCountSize + 8) : 0;
}
int CField::GetBytesPack() const {
    return m_pBuffer ? kHeaderSize + GetI32(m_pBuffer + kCountSize + 4) + GetDataLength()
                     : kHeaderSize;
}
int CField::GetBytesMem() const {
    return m_pBuffer ? kCountSize + GetBytesPack() : 0;
}
// Goes through CountOf, so for a field in a slab the number also includes the FieldSlab object
// while that exists.
int CField::GetRefCount() const {
    return m_pBuffer ? ReadCount(CountOf(m_pBuffer)) : 0;
}

// Copies from behind the tag, so the count, which means something only in this process, stays out
// of the output. An empty field is written as a header with D = 0; read back, it has a buffer and
// IsEmpty() is FALSE.
int CField::WriteToBuffer(BYTE* out) const {
    if (!m_pBuffer) {
        PutI32(out, -1);
        PutI32(out + 4, 0);
        PutI32(out + 8, 0);
        return kHeaderSize;
    }
    const int size = GetBytesPack();
    std::memcpy(out, m_pBuffer + kCountSize, static_cast<std::size_t>(size));
    return size;
}

// The length must be exactly 4, but the kind is not known: any four data bytes are read as an
// integer, those of a text of two units included.
LONG CField::GetInt() const {
    return GetDataLength() == 4 ? GetI32(GetDataPTR()) : 0;
}
double CField::GetDouble() const {
    return GetDataLength() == 8 ? GetF64(GetDataPTR()) : 0.0;
}
COleDateTime CField::GetDate() const {
    // The status is not stored: every date read back is valid.
    COleDateTime date;
    date.m_dt = GetDouble();
    date.m_status = COleDateTime::valid;
    return date;
}

// Rounds down to whole code units, so an odd last byte is left out. The length alone decides the
// end, and NULs stay in the text.
CString CField::GetString() const {
    const int units = GetDataLength() / 2;
    if (units <= 0) return CString();
    const BYTE* d = GetDataPTR();
    std::u16string s(static_cast<std::size_t>(units), u'\0');
    for (int i = 0; i < units; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char16_t>(GetU16(d + 2 * i));
    return CString(s);
}

CRect CField::GetRect() const {
    if (GetDataLength() != 16) return CRect();
    const BYTE* d = GetDataPTR();
    return CRect(GetI32(d), GetI32(d + 4), GetI32(d + 8), GetI32(d + 12));
}

CPoint CField::GetPoint() const {
    if (GetDataLength() != 8) return CPoint();
    const BYTE* d = GetDataPTR();
    return CPoint(GetI32(d), GetI32(d + 4));
}

CComVariant CField::GetVariant() const {
    if (!m_pBuffer) return CComVariant();
    return ReadVariant(GetDataPTR(), static_cast<std::size_t>(GetDataLength()));
}

// Up to three bytes after the last whole word are left out. For an empty field d is null, but the
// count of 0 keeps it from being read.
void CField::GetValue(CDWordArray& words) const {
    const int count = GetDataLength() / 4;
    const BYTE* d = GetDataPTR();
    for (int i = 0; i < count; ++i) words.Add(GetU32(d + 4 * i));
}

// ---- CFields ------------------------------------------------------------------------------

std::size_t CFields::Init(const BYTE* p, int count, std::size_t available) {
    // Comes before the check so that a throw leaves the list empty. It may free the old fields'
    // bytes, so p must not point into a field that only this list holds.
    RemoveAll();
    const std::size_t used = tessaron::detail::MeasureFields(p, count, available);
    if (count == 0) return 0;
    // Sized from the measured total, so each Add below fits. When the slab object goes at the end
    // of the method its own reference goes too, and the count equals the number of fields in the
    // list.
    tessaron::detail::FieldSlab slab(used, static_cast<std::size_t>(count));
    std::vector<CField>& list = Vector();
    list.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = tessaron::detail::PackedFieldSize(p + pos);
        list.push_back(slab.Add(p + pos, size));
        pos += size;
    }
    return used;
}

int CFields::GetBytesPack() const {
    int total = 0;
    for (const CField& f : *this) total += f.GetBytesPack();
    return total;
}

// The caller provides GetBytesPack() bytes at out. The fields follow one another without gaps,
// each placed by the sizes returned before it, which is the layout Init reads.
int CFields::WriteToBuffer(BYTE* out) const {
    int pos = 0;
    for (const CField& f : *this) pos += f.WriteToBuffer(out + pos);
    return pos;
}

CField CFields::GetAt(int index) const {
    if (index < 0 || index >= GetSize()) return CField();
    return CArray<CField>::GetAt(index);
}
