// The forms page of tessaron-admin: the form categories on the left; the form designer control on
// the right shows the one chosen (its versions, shapes and pages).
#include <QListWidget>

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

    // A changed page is asked about (saved, dropped or kept) before the host closes.
    BOOL QueryClose() override { return m_control->QueryClose() ? TRUE : FALSE; }

private:
    // A changed page the administrator keeps open keeps its category chosen.
    void Choose(const QString& name) override {
        if (m_control->Open(name) || m_control->Category().isEmpty()) return;
        const QSignalBlocker quiet(List());
        const QList<QListWidgetItem*> open =
            List()->findItems(m_control->Category(), Qt::MatchFixedString);
        if (!open.isEmpty()) List()->setCurrentItem(open.first());
    }

    void ListCategories() {
        tessaron::client::CFormCats categories;
        ReadFromServer([&categories](const tessaron::client::CBPConnection& connection) {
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
