/*
 * Tests the length, storable-text and block-size checks, mostly through the directory's own write
 * methods against a real database. A table of cases pairs a column with a write and with a
 * condition that finds the written row; one loop runs each case one unit over the declared length
 * and then exactly at it. ErrorText turns a thrown CBPException into its text and leaves its code
 * in m_code, which the tests read right after the call. Further tests send over-long values
 * straight to the database, pass malformed UTF-16, and call the block check alone.
 */
#include "server/directory/ValueLimits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/TestSupport.h"
#include "server/directory/Group.h"
#include "server/directory/Role.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/schema/Schema.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

// A text of `length` code units, not all of them ASCII, so that lengths count code units.
CString TextOf(int length, char16_t first) {
    std::u16string s(static_cast<std::size_t>(length), u'x');
    // Writes the first unit unconditionally, so length must be at least 1.
    s[0] = first;
    // U+4E2D is one UTF-16 code unit but three bytes in UTF-8, so a check that counted bytes would
    // report a larger number than the tests expect.
    if (length > 1) s[1] = u'\u4E2D';
    return CString(s);
}

class LengthLimitTest : public tessaron::testing::OrganisationTest {
protected:
    // The description of the error the action throws ("" when none).
    std::string ErrorText(const std::function<void()>& action) {
        try {
            action();
        } catch (const CBPException& e) {
            m_code = e.GetErrCode();
            return e.GetDescription().ToUtf8();
        }
        // Cleared on success, so that a code left by an earlier call is not taken for this one's.
        m_code = 0;
        return std::string();
    }
    long Count(const std::string& sql) {
        // Reads the number a "select count(*)" returns; db.Count would count the result's rows
        // instead and give 1.
        return std::stol(db.Scalar(CString::FromUtf8(sql)).ToUtf8());
    }

    DWORD m_code = 0;
    // The templates print the inserted values alone, separated by spaces: a text of 51 units
    // against a limit of 50 would read "USER_Account 51 50". The closing %0 keeps a line break
    // from being added.
    tessaron::testing::CatalogForTest catalog{
        "0xC0001000 S\n0xC0001001 \n0xC0022020 %1 %2 %3%0\n0xC0022021 %1 %2%0\n"};
};

struct LimitCase {
    const char* table;
    const char* column;
    // Writes the value as the directory does; the row it writes is found by `stored`.
    std::function<void(Connection&, const CString&)> write;
    // Its %s takes the value, with quotes escaped, when the test builds the query.
    const char* stored;  // a condition on the table that holds for the written row
};

// One case per text column of the users, groups and roles tables, and the renames of their keys.
const LimitCase kCases[] = {
    {"SYS_BPS_USERS", "USER_Account", [](Connection& c, const CString& v) { CUser(v).Insert(c); },
     "USER_Account=N'%s'"},
    {"SYS_BPS_USERS", "USER_HRID",
     [](Connection& c, const CString& v) {
         CUser u(CString(u"hrid"));
         u.USER_HRID = v;
         u.Insert(c);
     },
     "USER_HRID=N'%s'"},
    {"SYS_BPS_USERS", "USER_DspName",
     [](Connection& c, const CString& v) {
         // Alice is already in the organisation, so this case goes through Update where its
         // neighbours insert a new user.
         CUser u(CString(u"alice"));
         u.USER_DspName = v;
         u.Update(c);
     },
     "USER_DspName=N'%s'"},
    {"SYS_BPS_USERS", "USER_Email",
     [](Connection& c, const CString& v) {
         CUser u(CString(u"mail"));
         u.USER_Email = v;
         u.Insert(c);
     },
     "USER_Email=N'%s'"},
    {"SYS_BPS_USERS", "USER_Language",
     [](Connection& c, const CString& v) {
         CUser u(CString(u"lang"));
         u.USER_Language = v;
         u.Insert(c);
     },
     "USER_Language=N'%s'"},
    {"SYS_BPS_USERS", "USER_Agent",
     [](Connection& c, const CString& v) { CUser(CString(u"bob")).SetAgent(0, c, v); },
     "USER_Agent=N'%s'"},
    {"SYS_BPS_USERS", "USER_Account",
     [](Connection& c, const CString& v) { CUser(CString(u"carol")).Rename(c, v); },
     "USER_Account=N'%s'"},
    {"SYS_BPS_GROUPS", "GROUP_Name",
     [](Connection& c, const CString& v) {
         CGroupLeaders leaders;
         CGroupMembers members;
         CGroup(v).Insert(0, c, leaders, members, 0);
     },
     "GROUP_Name=N'%s'"},
    {"SYS_BPS_GROUPS", "GROUP_Type",
     [](Connection& c, const CString& v) {
         CGroup g(CString(u"Typed"));
         g.GROUP_Type = v;
         CGroupLeaders leaders;
         CGroupMembers members;
         g.Insert(0, c, leaders, members, 0);
     },
     "GROUP_Type=N'%s'"},
    {"SYS_BPS_GROUPS", "GROUP_Parent",
     [](Connection& c, const CString& v) { CGroup(CString(u"IT")).MoveTo(0, c, v); },
     "GROUP_Parent=N'%s'"},
    {"SYS_BPS_GROUPS", "GROUP_Name",
     [](Connection& c, const CString& v) { CGroup(CString(u"Helpdesk")).Rename(0, c, v, 0); },
     "GROUP_Name=N'%s'"},
    {"SYS_BPS_GPLDLNK", "GPLD_JobTitle",
     [](Connection& c, const CString& v) {
         CGroupLeaders leaders;
         leaders.SetSize(1);
         leaders[0].GPLD_User = u"erin";
         leaders[0].GPLD_JobTitle = v;
         CGroupMembers members;
         // Sales is updated with the parent and type it already has, so the job title of its new
         // leader is the value under test.
         CGroup g(CString(u"Sales"));
         g.GROUP_Parent = u"Corp";
         g.GROUP_Type = u"Dept";
         g.Update(0, c, leaders, members);
     },
     "GPLD_JobTitle=N'%s'"},
    {"SYS_BPS_ROLES", "ROLE_NAME",
     [](Connection& c, const CString& v) { CRole(v).Insert(c, CUsers(), 0); }, "ROLE_NAME=N'%s'"},
    {"SYS_BPS_ROLES", "ROLE_NAME",
     [](Connection& c, const CString& v) { CRole(CString(u"Auditors")).Rename(c, v, 0); },
     "ROLE_NAME=N'%s'"},
};

TEST_P(LengthLimitTest, ValuesAtTheDeclaredLengthAreStoredAndLongerOnesRefusedNamingTheColumn) {
    // Moves on one letter per value, so cases that share a column never look for the same row: the
    // first case stores a text starting with B, the rename of carol one starting with N. Each
    // count can therefore expect exactly 0 or 1.
    char16_t first = u'A';
    for (const LimitCase& c : kCases) {
        const int declared = DeclaredTextLength(c.table, c.column);
        // Both lengths are derived from this number, so a column without a positive declared
        // length ends the test here.
        ASSERT_GT(declared, 0) << c.column;
        // The longer value goes first, because its refusal must leave the data as it was. The
        // accepted write may use up its starting point, as when carol is renamed or the user
        // "hrid" is inserted.
        for (const int length : {declared + 1, declared}) {
            const CString value = TextOf(length, first++);
            const std::string where =
                FormatString(CString::FromUtf8(c.stored), EscapeSqlQuotes(value)).ToUtf8();
            const std::string count =
                std::string("select count(*) from ") + c.table + " where " + where;
            db.Conn().BeginTrans();
            const std::string error = ErrorText([&] { c.write(db.Conn(), value); });
            if (m_code == 0) {
                db.Conn().CommitTrans();
            } else {
                // The refusal may come after part of the write has run, so everything since
                // BeginTrans is undone before the rows are counted.
                db.Conn().RollbackTrans();
            }
            // The next write must start from what the tables hold now, whichever way the
            // transaction ended.
            MarkAllCachesForReload();
            if (length > declared) {
                EXPECT_EQ(m_code, kErrTooManyCharacters) << c.column;
                // Compares the whole text, which pins the column name, the actual length and the
                // limit in that order.
                EXPECT_EQ(error, std::string(c.column) + " " + std::to_string(length) + " " +
                                     std::to_string(declared))
                    << c.column;
                EXPECT_EQ(Count(count), 0) << c.column;
            } else {
                EXPECT_EQ(m_code, 0u) << c.column << ": " << error;
                EXPECT_EQ(Count(count), 1) << c.column << " kept whole";
            }
        }
    }
}

// The database holds the declared lengths too, for writers that do not go through the directory.
TEST_P(LengthLimitTest, TheDatabaseRefusesLongerValuesItself) {
    struct Case {
        const char* table;
        const char* column;
    } const cases[] = {{"SYS_BPS_USERS", "USER_Account"},
                       {"SYS_BPS_GROUPS", "GROUP_Name"},
                       {"SYS_BPS_ROLES", "ROLE_NAME"}};
    for (const Case& c : cases) {
        const int declared = DeclaredTextLength(c.table, c.column);
        // Both values start with Q but differ in length, so the second insert cannot fail as a
        // duplicate of the first.
        for (const int length : {declared, declared + 1}) {
            const CString value = TextOf(length, u'Q');
            const CString sql =
                FormatString(CString(u"INSERT INTO %s (%s) VALUES (N'%s')"),
                             CString::FromUtf8(c.table), CString::FromUtf8(c.column), value);
            if (length == declared) {
                EXPECT_NO_THROW(db.Conn().Execute(sql)) << c.column;
            } else {
                // The statement bypasses CheckColumnText, so the error expected is the database
                // layer's DbError and not CBPException.
                EXPECT_THROW(db.Conn().Execute(sql), DbError) << c.column;
            }
        }
    }
}

TEST_P(LengthLimitTest, TextThatCannotBeStoredIsRefusedNamingTheColumn) {
    // The arrays are passed with their lengths, since a text read up to its terminator would end
    // at the NUL and arrive as a plain "a".
    const char16_t nul[] = {u'a', 0, u'b'};
    // A high surrogate at the very end, with no low one after it.
    const char16_t lone[] = {u'a', u'b', 0xD800};
    // Both halves are present but in the wrong order, so neither belongs to a pair.
    const char16_t reversed[] = {0xDC00, 0xD800};
    const long users = Count("select count(*) from SYS_BPS_USERS");
    for (const CString& bad : {CString(nul, 3), CString(lone, 3), CString(reversed, 2)}) {
        const std::string error = ErrorText([&] { CUser(bad).Insert(db.Conn()); });
        EXPECT_EQ(m_code, kErrTextNotStorable);
        // rfind from position 0 matches only at the start: the message must begin with the column
        // name, and the rest is left open.
        EXPECT_EQ(error.rfind("USER_Account ", 0), 0u) << error;
        // The returned text is dropped here; the call is made for the code it leaves in m_code.
        ErrorText([&] { CGroup(CString(u"IT")).MoveTo(0, db.Conn(), bad); });
        EXPECT_EQ(m_code, kErrTextNotStorable);
        ErrorText([&] { CRole(bad).Insert(db.Conn(), CUsers(), 0); });
        EXPECT_EQ(m_code, kErrTextNotStorable);
    }
    // Every refused insert must have left the users table with the count taken before the loop.
    EXPECT_EQ(Count("select count(*) from SYS_BPS_USERS"), users);
    // A statement built some other way cannot carry such text either.
    EXPECT_THROW(db.Conn().Execute(CString(u"SELECT N'") + CString(nul, 3) + u"'"), DbError);
}

// Each test runs once per backend; the fixture's SetUp skips the PostgreSQL run where it is not
// installed.
INSTANTIATE_TEST_SUITE_P(Backends, LengthLimitTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

TEST(RecordFitsBlock, ARecordLargerThanOneBlockIsRefused) {
    CBSysSetting setting;
    setting.SETTING_CODE = 2;
    // The two lengths, 8000 and 8200 repeated characters, lie on either side of the block limit,
    // so the test holds only while the limit falls between them.
    setting.SETTING_VALUE = CString(u'u', 8000);
    EXPECT_NO_THROW(CheckRecordFitsBlock(setting, CString(u"setting 2")));
    setting.SETTING_VALUE = CString(u'u', 8200);
    EXPECT_EQ(
        tessaron::testing::CodeOf([&] { CheckRecordFitsBlock(setting, CString(u"setting 2")); }),
        kErrRecordTooLarge);
}

}  // namespace

}  // namespace tessaron::server
