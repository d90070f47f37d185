// One round trip over every record class, with short and long blocks, driven by each record's
// own member list (Visit) so that a forgotten or misplaced field shows up.
#include "foundation/records/Records.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/records/Package.h"

namespace {

// Gives every member a distinct non-default value.
struct Filler {
    int k = 0;
    void operator()(const char*, CString& v) { v = FormatString(u"v%d\u00e9", ++k); }
    void operator()(const char*, LONG& v) { v = 1000 + ++k; }
    void operator()(const char*, double& v) { v = ++k + 0.25; }
    void operator()(const char*, COleDateTime& v) { v = COleDateTime(40000.5 + ++k); }
    void operator()(const char*, CRect& v) { v = CRect(++k, -2, 3, 4); }
    // The text is the same for every variant, but k still advances so that the members after it
    // keep the number of their position.
    void operator()(const char*, CComVariant& v) {
        v = CComVariant(CString(u"var"));
        ++k;
    }
    // The first word has a negative horizontal step and the second depends on k, so a load that
    // drops a word, changes their order or loses the sign shows up.
    void operator()(const char*, CDWordArray& v) {
        v.RemoveAll();
        v.Add(tessaron::LinkPathWord(-40, 0));
        v.Add(tessaron::LinkPathWord(0, ++k));
    }
};

// Describes every member, independently of the wire code.
struct Describer {
    // Holds one entry per member in Visit order, so entry i of two descriptions of the same class
    // is the same member and can be compared by index.
    std::vector<std::string> out;
    void operator()(const char* n, const CString& v) {
        out.push_back(std::string(n) + "=" + v.ToUtf8());
    }
    void operator()(const char* n, LONG v) {
        out.push_back(std::string(n) + "=" + std::to_string(v));
    }
    void operator()(const char* n, double v) {
        out.push_back(std::string(n) + "=" + std::to_string(v));
    }
    // The status is written next to the number because two dates can hold the same m_dt and still
    // differ in being valid or null.
    void operator()(const char* n, const COleDateTime& v) {
        out.push_back(std::string(n) + "=" + std::to_string(v.m_dt) + "/" +
                      std::to_string(v.GetStatus()));
    }
    void operator()(const char* n, const CRect& v) {
        out.push_back(std::string(n) + "=" + std::to_string(v.left) + "," + std::to_string(v.top) +
                      "," + std::to_string(v.right) + "," + std::to_string(v.bottom));
    }
    void operator()(const char* n, const CComVariant& v) {
        out.push_back(std::string(n) + "=" + std::to_string(v.vt) + ":" + v.ToString().ToUtf8());
    }
    void operator()(const char* n, const CDWordArray& v) {
        std::string s = std::string(n) + "=";
        for (DWORD w : v) s += std::to_string(w) + ";";
        out.push_back(s);
    }
};

template <class R>
std::vector<std::string> Describe(const R& r) {
    Describer d;
    R::Visit(r, d);
    return d.out;
}

// The packed bytes of a field list.
std::vector<BYTE> Bytes(const CFields& fields) {
    // The buffer is sized from GetBytesPack before WriteToBuffer fills it, so the two must agree
    // on the packed length.
    std::vector<BYTE> out(static_cast<std::size_t>(fields.GetBytesPack()));
    fields.WriteToBuffer(out.data());
    return out;
}

// The packed bytes of a record's members written one field at a time, each by its own CField
// constructor: what GetBlock must send, whatever buffers it keeps the fields in.
template <class R>
std::vector<BYTE> BytesOneByOne(const R& r) {
    CFields fields;
    R::Visit(r, [&](const char*, const auto& member) { tessaron::record::Put(fields, member); });
    return Bytes(fields);
}

template <class R>
int MemberCount() {
    int n = 0;
    R r;
    R::Visit(r, [&](const char*, const auto&) { ++n; });
    return n;
}

// Round trip, short block and long block for one record class.
template <class R>
void CheckRecord(LONG expectedType, int expectedFields) {
    SCOPED_TRACE(expectedType);
    // Filling, describing and comparing all go through Visit, so a member missing from that list
    // would go unnoticed by them. The count written in the table is what catches it.
    EXPECT_EQ(MemberCount<R>(), expectedFields);
    R original;
    Filler filler;
    R::Visit(original, filler);

    CBlock block(0x3F0001);
    // Two fields are already in the block, so that GetBlock is seen to append to the list and not
    // replace it: a record of 3 members must give 5 fields.
    block.m_Fields.Add(CField(1));
    block.m_Fields.Add(CField(2));
    original.GetBlock(&block);
    EXPECT_EQ(block.m_nType, expectedType);
    ASSERT_EQ(block.m_Fields.GetSize(), 2 + expectedFields);
    // The rest of the check reads the block from index 0, so the two leading fields have to go
    // before it is compared, copied, lengthened or cut.
    block.m_Fields.RemoveAt(0, 2);
    EXPECT_EQ(Bytes(block.m_Fields), BytesOneByOne(original));
    // The same byte comparison with the members as the constructor leaves them, since the filler
    // never produces those values.
    CBlock defaults;
    R().GetBlock(&defaults);
    EXPECT_EQ(Bytes(defaults.m_Fields), BytesOneByOne(R()));

    // Through the packed form, as it travels.
    CPackage package(1);
    package.m_Blocks.AddBPItem(original);
    const CPackage back(package.AllocGlobal());
    R copy;
    copy.LoadFromBlock(back.m_Blocks[0]);
    EXPECT_EQ(Describe(copy), Describe(original));
    // Assignment and copy construction are checked in one chain: a member lost by either is
    // missing from the final description.
    R assigned;
    assigned = copy;
    EXPECT_EQ(Describe(R(assigned)), Describe(original));

    // Long block: extra fields are ignored. A block of another type reads all the same.
    CBlock longer = block;
    // This is the type of CBNode, so for that class the type stays right; for the other classes it
    // is a mismatch that loading has to ignore.
    longer.m_nType = 0x300C05;
    longer.m_Fields.Add(CField(CString(u"extra")));
    longer.m_Fields.Add(CField(9.5));
    R fromLong;
    fromLong.LoadFromBlock(longer);
    EXPECT_EQ(Describe(fromLong), Describe(original));

    // Short block: members past the end read as zero values, not as the defaults.
    if (expectedFields == 0) return;
    CBlock shorter = block;
    // Only the first member is left. For a record of 3 members, entry 0 must match the original
    // and entries 1 and 2 the zero values; with a single member the last loop does nothing.
    shorter.m_Fields.SetSize(1);
    R fromShort;
    fromShort.LoadFromBlock(shorter);
    const auto got = Describe(fromShort);
    const auto full = Describe(original);
    EXPECT_EQ(got[0], full[0]);
    R zero;
    // m is deduced as a reference, so the reference is stripped before a value can be made. The
    // empty parentheses value-initialise, which gives 0 for a LONG or a double whatever the
    // record's constructor sets.
    R::Visit(zero, [](const char*, auto& m) { m = std::remove_reference_t<decltype(m)>(); });
    auto zeros = Describe(zero);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], zeros[i]);
}

TEST(Records, EveryRecordRoundTripsThroughItsBlock) {
    struct Case {
        const char* name;
        // Every instance of CheckRecord has the same signature, so the checks of unrelated classes
        // fit in one table as plain function pointers.
        void (*check)(LONG, int);
        LONG type;
        int fields;
    } const cases[] = {
        {"CBUser", &CheckRecord<CBUser>, 0x300100, 20},
        {"CBGroup", &CheckRecord<CBGroup>, 0x300200, 3},
        {"CBGroupLeader", &CheckRecord<CBGroupLeader>, 0x300201, 4},
        {"CBGroupMember", &CheckRecord<CBGroupMember>, 0x300202, 3},
        {"CBGroupLeaderType", &CheckRecord<CBGroupLeaderType>, 0x300203, 1},
        {"CBGroupType", &CheckRecord<CBGroupType>, 0x300204, 1},
        {"CBUserElement", &CheckRecord<CBUserElement>, 0x300301, 12},
        {"CBRole", &CheckRecord<CBRole>, 0x300401, 1},
        {"CBFormCat", &CheckRecord<CBFormCat>, 0x300501, 1},
        {"CBFormShape", &CheckRecord<CBFormShape>, 0x300502, 1},
        {"CBFormSource", &CheckRecord<CBFormSource>, 0x300503, 1},
        {"CBForm", &CheckRecord<CBForm>, 0x300504, 3},
        {"CBVersion", &CheckRecord<CBVersion>, 0x300601, 1},
        {"CBTable", &CheckRecord<CBTable>, 0x300701, 1},
        {"CBColumn", &CheckRecord<CBColumn>, 0x300801, 9},
        {"CBSysVariable", &CheckRecord<CBSysVariable>, 0x300901, 2},
        {"CBFormField", &CheckRecord<CBFormField>, 0x300A01, 8},
        {"CBFormState", &CheckRecord<CBFormState>, 0x300B01, 4},
        {"CBWorkflowCat", &CheckRecord<CBWorkflowCat>, 0x300C01, 1},
        {"CBWorkflow", &CheckRecord<CBWorkflow>, 0x300C02, 7},
        {"CBAction", &CheckRecord<CBAction>, 0x300C03, 7},
        {"CBLink", &CheckRecord<CBLink>, 0x300C04, 14},
        {"CBNode", &CheckRecord<CBNode>, 0x300C05, 43},
        {"CBProc", &CheckRecord<CBProc>, 0x300D01, 19},
        {"CBTask", &CheckRecord<CBTask>, 0x300E01, 14},
        {"CBProcLink", &CheckRecord<CBProcLink>, 0x300F01, 5},
        {"CBPerfItem", &CheckRecord<CBPerfItem>, 0x301001, 3},
        {"CBAttachment", &CheckRecord<CBAttachment>, 0x301102, 1},
        {"CBSysSetting", &CheckRecord<CBSysSetting>, 0x301201, 3},
        {"CBServerInfo", &CheckRecord<CBServerInfo>, 0x301301, 13},
        {"CBWorkCalendar", &CheckRecord<CBWorkCalendar>, 0x301401, 0},
        {"CBReportCat", &CheckRecord<CBReportCat>, 0x301501, 1},
        {"CBReport", &CheckRecord<CBReport>, 0x301601, 4},
        {"CBSchema", &CheckRecord<CBSchema>, 0x301701, 15},
    };
    EXPECT_EQ(std::size(cases), 34u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside the check returns from that check only, so the remaining classes
        // still run.
        c.check(c.type, c.fields);
    }
}

// A record's fields share one allocation (a variant keeps its own); a field taken from the block
// keeps that allocation alive after the block and the record are gone, and the fields appended
// after others leave those as they were.
TEST(Records, FieldsOfARecordShareOneBufferThatOutlivesTheBlock) {
    // Both are declared outside the inner scope so that they are still there once the record and
    // the block have been destroyed.
    CField kept;
    CField variant;
    {
        CBFormField field;
        Filler filler;
        CBFormField::Visit(field, filler);
        CBlock block;
        block.m_Fields.Add(CField(7));
        field.GetBlock(&block);
        ASSERT_EQ(block.m_Fields.GetSize(), 1 + MemberCount<CBFormField>());
        // The field added beforehand must keep a buffer of its own; a higher count would mean the
        // appended fields had been tied to it.
        EXPECT_EQ(block.m_Fields[0].GetRefCount(), 1);
        int shared = 0;
        for (int i = 1; i < block.m_Fields.GetSize(); ++i)
            shared += block.m_Fields[i].GetRefCount() > 1 ? 1 : 0;
        EXPECT_EQ(shared, MemberCount<CBFormField>() - 1);  // all but the variant
        kept = block.m_Fields[2];                           // Name
        // The search starts at 1 because the leading field also has a count of 1 and would be
        // taken for the variant.
        for (int i = 1; i < block.m_Fields.GetSize(); ++i)
            if (block.m_Fields[i].GetRefCount() == 1) variant = block.m_Fields[i];
    }
    EXPECT_EQ(kept.GetString(), CString(u"v2\u00e9"));
    // With the block gone, all the other fields have released the shared buffer and this one is
    // its last holder.
    EXPECT_EQ(kept.GetRefCount(), 1);
    EXPECT_EQ(variant.GetVariant().ToString(), CString(u"var"));
}

TEST(Records, ParameterValuesPackAsOneFieldEach) {
    const std::initializer_list<LONG> kValues = {0, -1, 0x7FFFFFFF, 5};
    CFields fields;
    // A field is already present, so PutValues is checked for appending. It also shifts the values
    // by one: index 3 below is the third value, 0x7FFFFFFF.
    fields.Add(CField(CString(u"before")));
    tessaron::record::PutValues(fields, kValues);
    CFields oneByOne;
    oneByOne.Add(CField(CString(u"before")));
    for (LONG v : kValues) oneByOne.Add(CField(v));
    EXPECT_EQ(Bytes(fields), Bytes(oneByOne));
    EXPECT_EQ(fields.GetAt(3).GetInt(), 0x7FFFFFFF);
    CFields none;
    tessaron::record::PutValues(none, {});
    EXPECT_EQ(none.GetSize(), 0);
}

TEST(Records, WorkCalendarLoadsNothing) {
    CBWorkCalendar calendar;
    CBlock block;
    calendar.GetBlock(&block);
    EXPECT_EQ(block.m_nType, 0x301401);
    EXPECT_EQ(block.m_Fields.GetSize(), 0);
    // The temporary package lives until the end of the statement, so its block stays valid for the
    // whole call.
    calendar.LoadFromBlock(CPackage(1, 5L).m_Blocks[0]);
    EXPECT_TRUE(calendar.IsValid());
}

TEST(Records, LinkPathIsReplacedOnLoad) {
    CBLink three, two;
    for (int i = 0; i < 3; ++i) three.LINK_Path.Add(tessaron::LinkPathWord(i, 0));
    for (int i = 0; i < 2; ++i) two.LINK_Path.Add(tessaron::LinkPathWord(0, i));
    CBlock a, b;
    three.GetBlock(&a);
    two.GetBlock(&b);
    CBLink link;
    link.LoadFromBlock(a);
    // The second load goes into a link that already holds 3 words; appending would leave 5 where 2
    // are expected.
    link.LoadFromBlock(b);
    EXPECT_EQ(link.LINK_Path.GetSize(), 2);
    // The horizontal step takes the low 16 bits and the vertical one the high 16. -40 is stored as
    // 65536 - 40 = 0xFFD8, and its sign must not spread into the upper half, where it would read
    // as a vertical step.
    const DWORD left = tessaron::LinkPathWord(-40, 0);
    EXPECT_EQ(left & 0xFFFF, 0xFFD8u);
    EXPECT_EQ(left >> 16, 0u);
    EXPECT_EQ(tessaron::LinkPathWord(0, 35), 35u << 16);
    // Reading has to extend the sign again: 0xFFD8 must come back as -40, not as 65496.
    EXPECT_EQ(tessaron::LinkPathDX(left), -40);
    EXPECT_EQ(tessaron::LinkPathDY(tessaron::LinkPathWord(3, -35)), -35);
}

}  // namespace
