/*
 * Runs sealing, opening and blanking of adapter passwords against temporary server homes. One
 * connection text goes through the whole cycle of seal, seal again, open and blank, and is then
 * tried under another home's key. The other tests cover nodes and texts that must stay untouched,
 * and a home whose key cannot be made.
 */
#include "server/definitions/AdapterCredentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/records/testing/TestSupport.h"

namespace tessaron::server {

namespace {

// Node type 10 is what HoldsCredentials asks for, so a test that wants a node passed over changes
// the type or passes "web".
CBNode Adapter(const char16_t* type, const char16_t* connection) {
    CBNode n;
    n.NODE_NodeName = u"Adapter";
    n.NODE_NodeType = 10;
    n.NODE_SPM1 = type;
    n.NODE_SPM2 = connection;
    return n;
}

TEST(AdapterCredentials, PasswordsAreSealedAtRestAndOpenedOrBlankedOnTheWay) {
    tessaron::testing::TempFolder home;
    CBNode node = Adapter(u"db", u"DSN=Archive; PWD = s3cret;uid=loader;password=two;pwd2=plain");
    SealCredentials(home.Path(), node);
    const CString sealed = node.NODE_SPM2;
    EXPECT_EQ(sealed.Find(u"s3cret"), -1);
    EXPECT_EQ(sealed.Find(u"two"), -1);
    // Keys are compared whole after trimming, so pwd2 is no password key, while " PWD " is one.
    EXPECT_GE(sealed.Find(u"pwd2=plain"), 0);
    EXPECT_EQ(node.GetDBADUID(), CString(u"loader"));
    EXPECT_GE(sealed.Find(CString(u"password=") + kSealMark), 0);
    struct stat st {};
    ASSERT_EQ(::stat((home.Path() / kAdapterKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second seal would leave sealed text inside sealed text, and one opening would no longer
    // give the password back.
    SealCredentials(home.Path(), node);  // already sealed: unchanged
    EXPECT_EQ(node.NODE_SPM2, sealed);
    CBNode opened = node;
    OpenCredentials(home.Path(), opened);
    // Only the value's range is rewritten: the blank before "=" survives, the one after it goes.
    EXPECT_EQ(opened.NODE_SPM2,
              CString(u"DSN=Archive; PWD =s3cret;uid=loader;password=two;pwd2=plain"));
    CBNode blank = node;
    CredentialsForSession(home.Path(), blank, false);
    EXPECT_EQ(blank.NODE_SPM2, CString(u"DSN=Archive; PWD =;uid=loader;password=;pwd2=plain"));

    // A value stored before sealing reads as it stands; another server's key opens nothing.
    CBNode plain = Adapter(u"xml", u"method=ftp,server=h,uid=u,pwd=old");
    OpenCredentials(home.Path(), plain);
    EXPECT_EQ(plain.GetXMLADFTPPWD(), CString(u"old"));
    tessaron::testing::TempFolder other;
    CBNode foreign = node;
    // The other home gets its own new key; a value that does not open with it stays as stored.
    OpenCredentials(other.Path(), foreign);
    EXPECT_EQ(foreign.NODE_SPM2, sealed);
}

TEST(AdapterCredentials, OnlyConnectionTextsOfAdaptersHoldCredentials) {
    tessaron::testing::TempFolder home;
    CBNode web = Adapter(u"web", u"http://host/post?pwd=x");
    CBNode notify = Adapter(u"db", u"pwd=x");
    notify.NODE_NodeType = 3;
    for (CBNode* n : {&web, &notify}) {
        const CString before = n->NODE_SPM2;
        SealCredentials(home.Path(), *n);
        BlankCredentials(*n);
        EXPECT_EQ(n->NODE_SPM2, before);
    }
    CBNode noPassword = Adapter(u"file", u"server=h;uid=u");
    SealCredentials(home.Path(), noPassword);
    EXPECT_EQ(noPassword.NODE_SPM2, CString(u"server=h;uid=u"));
}

TEST(AdapterCredentials, WithoutAKeyNothingIsStoredInClear) {
    tessaron::testing::TempFolder home;
    // A directory under the key file's name makes loading and creating fail, so KeyFor returns
    // nothing and sealing throws.
    std::filesystem::create_directory(home.Path() /
                                      kAdapterKeyFile);  // the key file cannot be made
    CBNode node = Adapter(u"db", u"DSN=x;pwd=s3cret");
    EXPECT_EQ(tessaron::testing::CodeOf([&] { SealCredentials(home.Path(), node); }),
              kErrAdapterKey);
}

}  // namespace

}  // namespace tessaron::server
