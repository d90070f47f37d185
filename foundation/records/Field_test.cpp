/*
 * Checks the packed form of each kind of field byte by byte, then reading across kinds, variant
 * round trips, sharing by reference count and the handling of bytes that do not fit. Expected
 * bytes are put together from small helpers that write the header by hand, so they do not depend
 * on the code under test. The list tests at the end pack fields with CFields, read them back with
 * Init and follow the count of the shared allocation.
 */
#include "foundation/records/Field.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/records/BPException.h"

namespace {

using Bytes = std::vector<BYTE>;

// Packs a field into a buffer of exactly the announced size and checks that the size announced and
// the size written agree.
Bytes Pack(const CField& f) {
    Bytes out(static_cast<std::size_t>(f.GetBytesPack()));
    EXPECT_EQ(f.WriteToBuffer(out.data()), f.GetBytesPack());
    return out;
}

// A positional header, id -1 and no name, with D in little-endian order. Only the low two bytes of
// d are written, so it serves lengths up to 65535.
Bytes Header(int d) {
    return {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, static_cast<BYTE>(d), static_cast<BYTE>(d >> 8),
            0,    0};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Zeros(int n) {
    return Bytes(static_cast<std::size_t>(n), 0);
}

// In the variant cases the parts add up to the 32-byte minimum: type 2, int32 4 and 26 zeros, or
// type 2, count 4, text with terminator 6 and 20 zeros. An empty field and an empty text give the
// same 12 bytes.
TEST(Field, PacksEveryKindToItsGoldenBytes) {
    CDWordArray words;
    words.Add(1);
    words.Add(0xFFFFFFFEu);
    const BYTE raw[] = {9, 8, 7};
    struct Case {
        const char* name;
        CField field;
        Bytes packed;
    } const cases[] = {
        {"empty text", CField(CString()), Header(0)},
        {"text", CField(CString(u"ab")), Concat(Header(4), {0x61, 0, 0x62, 0})},
        {"integer", CField(5), Concat(Header(4), {5, 0, 0, 0})},
        {"negative integer", CField(-2), Concat(Header(4), {0xfe, 0xff, 0xff, 0xff})},
        {"double", CField(1.5), Concat(Header(8), {0, 0, 0, 0, 0, 0, 0xf8, 0x3f})},
        {"date", CField(COleDateTime(1.5)), Concat(Header(8), {0, 0, 0, 0, 0, 0, 0xf8, 0x3f})},
        {"rect", CField(CRect(1, 2, 3, -1)),
         Concat(Header(16), {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})},
        {"point", CField(CPoint(7, 8)), Concat(Header(8), {7, 0, 0, 0, 8, 0, 0, 0})},
        {"words", CField(words), Concat(Header(8), {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff})},
        {"raw", CField(raw, 3), Concat(Header(3), {9, 8, 7})},
        {"variant I4 5", CField(CComVariant(5)),
         Concat(Concat(Header(32), {3, 0, 5, 0, 0, 0}), Zeros(26))},
        {"variant text ab", CField(CComVariant(CString(u"ab"))),
         Concat(Concat(Header(32), {8, 0, 6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}), Zeros(20))},
        {"variant null", CField(CComVariant::Null()),
         Concat(Concat(Header(32), {1, 0}), Zeros(30))},
        {"empty field", CField(), Header(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pack(c.field), c.packed) << c.name;
    }
    // A name makes the header longer and precedes the data.
    EXPECT_EQ(Pack(CField(1, 7, u"n")),
              (Bytes{7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x6e, 0, 1, 0, 0, 0}));
    // The extra 4 over the packed size is the tag in front: 4 + 12 is the 16, then 2 bytes of name
    // and 4 of data.
    EXPECT_EQ(CField(1, 7, u"n").GetBytesMem(), 16 + 2 + 4);
}

TEST(Field, ReadsAcrossKindsAndGivesZeroForOtherLengths) {
    const CField empty;
    // Six data bytes, a length that matches none of the fixed sizes 4, 8 and 16, so the loop below
    // expects zero values from it just as from the empty field.
    const CField text3(CString(u"abc"));
    // The integer is stored as 41 00 00 00, which is two code units, 'A' and a NUL that the text
    // keeps.
    EXPECT_EQ(CField(65).GetString(), CString(u"A\0", 2));
    // The units 0x0041 and 0x0042 lie low unit first, so the second one becomes the high half of
    // the integer.
    EXPECT_EQ(CField(CString(u"AB")).GetInt(), 0x00420041);
    EXPECT_EQ(CField(COleDateTime(2.25)).GetDouble(), 2.25);
    EXPECT_EQ(CField(2.25).GetDate().m_dt, 2.25);
    // The binary64 form of 1.0 is 0x3ff0000000000000. Its low half comes first and becomes x, the
    // high half becomes y.
    EXPECT_EQ(CField(1.0).GetPoint(), CPoint(0, 0x3ff00000));
    for (const CField* f : {&empty, &text3}) {
        EXPECT_EQ(f->GetInt(), 0);
        EXPECT_EQ(f->GetDouble(), 0.0);
        EXPECT_EQ(f->GetDate().m_dt, 0.0);
        EXPECT_EQ(f->GetDate().GetStatus(), COleDateTime::valid);
        EXPECT_EQ(f->GetRect(), CRect());
        EXPECT_EQ(f->GetPoint(), CPoint());
    }
    EXPECT_EQ(empty.GetString(), CString());
    EXPECT_EQ(empty.GetVariant().vt, VT_EMPTY);
    CDWordArray words;
    empty.GetValue(words);
    EXPECT_EQ(words.GetSize(), 0);
    // An odd last byte of a text is ignored; 6 bytes read as one word, appended to what is there.
    const BYTE six[] = {1, 0, 2, 0, 3, 0};
    EXPECT_EQ(CField(six, 5).GetString(), CString(u"\x01\x02", 2));
    // A word already in the array shows that GetValue appends and does not clear.
    words.Add(99);
    CField(six, 6).GetValue(words);
    ASSERT_EQ(words.GetSize(), 2);
    EXPECT_EQ(words[1], 0x00020001u);
}

TEST(Field, ConvertsImplicitlyToEveryKind) {
    const CField i(7), t(CString(u"x")), d(2.5), r(CRect(1, 2, 3, 4)), v(CComVariant(3));
    const LONG asLong = i;
    const DWORD asDword = i;
    const unsigned long asUlong = i;
    const CString asText = t;
    const double asDouble = d;
    const COleDateTime asDate = d;
    const CRect asRect = r;
    const CComVariant asVariant = v;
    // Three times 7: each of the integer conversions must have given the value.
    EXPECT_EQ(asLong + static_cast<LONG>(asDword) + static_cast<LONG>(asUlong), 21);
    EXPECT_EQ(asText, CString(u"x"));
    EXPECT_EQ(asDouble + asDate.m_dt, 5.0);
    EXPECT_EQ(asRect, CRect(1, 2, 3, 4));
    EXPECT_EQ(asVariant.lVal, 3);
}

// Covers the fixed payloads, the text payload with a NUL inside, and one type without a branch of
// its own: the 64-bit integer at the end goes out as text and must come back under its own type.
TEST(Field, VariantsRoundTripByType) {
    CComVariant i1;
    i1.vt = VT_I1;
    i1.cVal = -3;
    CComVariant error;
    error.vt = VT_ERROR;
    error.scode = static_cast<HRESULT>(0x80004005);
    CComVariant uint;
    uint.vt = VT_UINT;
    uint.uintVal = 0xFFFFFFF0u;
    const CComVariant cases[] = {
        CComVariant(),
        CComVariant::Null(),
        CComVariant(short(-7)),
        CComVariant(true),
        CComVariant(123456),
        CComVariant(1.25f),
        CComVariant(-2.5),
        CComVariant(CY{-123456789}),
        CComVariant::FromDate(44000.5),
        CComVariant(BYTE(200)),
        i1,
        CComVariant(static_cast<unsigned short>(65000)),
        CComVariant(0xFFFFFFFFu),
        error,
        uint,
        CComVariant(CString(u"x\0y\u4e2d", 4)),
        CComVariant(CString()),
        CComVariant(9000000000LL),
    };
    for (const CComVariant& v : cases) {
        const CField f(v);
        // The padding applies to short payloads as well, even to the 1-byte ones.
        EXPECT_GE(f.GetDataLength(), 32);
        const CComVariant back = f.GetVariant();
        EXPECT_EQ(back.vt, v.vt) << "vt " << v.vt;
        EXPECT_TRUE(back == v) << "vt " << v.vt;
    }
}

TEST(Field, VariantsFromTheWireNeverCreateObjects) {
    for (VARTYPE vt : {VARTYPE(VT_DISPATCH), VARTYPE(VT_UNKNOWN)}) {
        // The payload is filled with bytes other than zero, so VT_EMPTY here follows from the type
        // code and not from a blank class id.
        Bytes data(32, 0xAB);
        data[0] = static_cast<BYTE>(vt);
        data[1] = 0;
        EXPECT_EQ(CField(data.data(), 32).GetVariant().vt, VT_EMPTY);
    }
    // A text whose declared length runs past the field reads as VT_EMPTY; short payloads too.
    Bytes text = {8, 0, 0xff, 0x7f, 0, 0, 0x61, 0};
    // The declared count is 0x7fff = 32767, while only 2 bytes follow it.
    EXPECT_EQ(CField(text.data(), 8).GetVariant().vt, VT_EMPTY);
    Bytes shortI4 = {3, 0, 1, 0};
    // The type says int32, but 2 payload bytes are there. Reading them anyway would give 1 or run
    // past the field.
    EXPECT_EQ(CField(shortI4.data(), 4).GetVariant().vt, VT_EMPTY);
    // A text that does not convert to its stored type gives VT_ERROR.
    Bytes badI4text = {20, 0, 6, 0, 0, 0, 0x78, 0, 0x79, 0, 0, 0};  // VT_I8 "xy"
    // The field is only 12 bytes long and is still read in full: the 32-byte minimum binds the
    // writer, not the reader.
    EXPECT_EQ(CField(badI4text.data(), 12).GetVariant().vt, VT_ERROR);
}

TEST(Field, CopiesShareOneBufferByReferenceCount) {
    CField a(CString(u"shared"));
    EXPECT_EQ(a.GetRefCount(), 1);
    {
        CField b(a);
        CField c;
        // Assigns to a field without a buffer, so the count goes up for c and nothing is released.
        c = b;
        EXPECT_EQ(a.GetRefCount(), 3);
        EXPECT_EQ(c.GetDataPTR(), a.GetDataPTR());
    }
    EXPECT_EQ(a.GetRefCount(), 1);
    CField& self = a;
    // The only reference is assigned to itself. Without the early return in operator= the buffer
    // would be freed here and the text below lost.
    a = self;
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(a.GetString(), CString(u"shared"));
}

TEST(Field, PackedReaderStaysInsideTheBytes) {
    const Bytes good = Pack(CField(CString(u"abc")));
    std::size_t used = 0;
    // Claims 5 bytes more than there are. The reader must go by the field's own lengths, 12 + 6 =
    // 18 bytes, and report that size.
    EXPECT_EQ(CField::FromPacked(good.data(), good.size() + 5, &used).GetString(), CString(u"abc"));
    EXPECT_EQ(used, good.size());
    struct Case {
        const char* name;
        Bytes bytes;
    } const cases[] = {
        {"header cut", Bytes(good.begin(), good.begin() + 11)},
        {"data cut", Bytes(good.begin(), good.end() - 1)},
        {"negative length", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
        {"huge name", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}},
    };
    // Each case breaks a different check: the header's size, the total size, the sign of D, and an
    // N near the int32 maximum whose sum with the header no longer fits in an int32.
    for (const Case& c : cases) {
        try {
            CField::FromPacked(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.name;
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), tessaron::kErrBadPiece) << c.name;
        }
    }
}

TEST(Fields, GetAtOutsideTheListIsEmptyAndInitReadsInOrder) {
    CFields fields;
    fields.Add(CField(1));
    fields.Add(CField(CString(u"two")));
    EXPECT_TRUE(fields.GetAt(-1).IsEmpty());
    EXPECT_TRUE(fields.GetAt(2).IsEmpty());
    Bytes packed(static_cast<std::size_t>(fields.GetBytesPack()));
    fields.WriteToBuffer(packed.data());
    CFields back;
    // An old entry that Init must drop; without that the size below would be 3.
    back.Add(CField(7));
    EXPECT_EQ(back.Init(packed.data(), 2, packed.size()), packed.size());
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back.GetAt(0).GetInt(), 1);
    EXPECT_EQ(back.GetAt(1).GetString(), CString(u"two"));
    // The two fields take 16 + 18 = 34 bytes, room for two headers of 12 at most, so a count of 3
    // is refused before a field is read.
    EXPECT_THROW(back.Init(packed.data(), 3, packed.size()), CBPException);
    // The two fields read before are gone as well, since Init empties the list before it checks
    // the bytes.
    EXPECT_EQ(back.GetSize(), 0);
}

TEST(Fields, FieldsReadTogetherShareOneAllocationThatOutlivesTheList) {
    CFields fields;
    for (int i = 0; i < 3; ++i)
        fields.Add(CField(CString(u"field ") + CString(char16_t(u'0' + i))));
    Bytes packed(static_cast<std::size_t>(fields.GetBytesPack()));
    fields.WriteToBuffer(packed.data());

    CField kept;
    {
        CFields read;
        read.Init(packed.data(), 3, packed.size());
        // The slab object inside Init has already given up its own reference, so only the fields
        // are counted.
        EXPECT_EQ(read[0].GetRefCount(), 3);  // the three fields count on one allocation
        kept = read.GetAt(2);
        EXPECT_EQ(read[0].GetRefCount(), 4);
        CField moved = std::move(read[1]);
        // A move hands over the reference, so the count stays at 4 and read[1] is left empty.
        EXPECT_EQ(moved.GetRefCount(), 4);
    }
    // The list is gone; the field still holds its bytes (AddressSanitizer watches the reads).
    EXPECT_EQ(kept.GetRefCount(), 1);
    // The third field lies deepest in the allocation, so reading it shows that the whole slab is
    // still there and not just its start.
    EXPECT_EQ(kept.GetString(), CString(u"field 2"));
    CField copy = kept;
    // Replaces one of the two references left on the slab. The copy holds the last one, and its
    // text must still be readable afterwards.
    kept = CField(5);
    EXPECT_EQ(copy.GetString(), CString(u"field 2"));
    EXPECT_EQ(kept.GetInt(), 5);
}

}  // namespace
