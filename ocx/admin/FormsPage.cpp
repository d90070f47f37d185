// The forms page of tessaron-admin: the form categories on the left; the form designer control on
// the right shows the one chosen (its versions, shapes and pages).
#include "foundation/client/Form.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"

namespace admin {

namespace {
constexpr UINT IDS_FORMS = 16;

class CFormsPage : public CListPage {
public:
    explicit CFormsPage(QWidget* parent = nullptr)
        : CListPage(QStringLiteral("formCategories"), parent),
          m_control(new lumira::CLumiraCtrl(this)) {
        SetControl(m_control);
    }

    QString Title() const override {
        return ToQString(LoadLocalizedString(IDS_FORMS, &AdminResources()));
    }

    void Connect(const CAdminSession& session) override {
        m_session = session;
        GiveSettings(m_control, session);
        m_control->Init();
        ListCategories();
    }

    // The open page is saved when another is chosen; nothing is held back at closing.
    BOOL QueryClose() override { return TRUE; }

private:
    void Choose(const QString& name) override { m_control->Open(name); }

    void ListCategories() {
        tessaron::client::CFormCats categories;
        RunOnServer([&categories](const tessaron::client::CBPConnection& connection) {
            categories.Open(connection, 0);
        });
        QStringList names;
        for (const auto& category : categories) names << ToQString(category.Name);
        SetNames(names);
    }

    lumira::CLumiraCtrl* m_control;
};

const PageRegistration kRegistration(20, [] { return std::make_unique<CFormsPage>(); });
}  // namespace

}  // namespace admin
