// The forms page of tessaron-admin: the form categories on the left; the form designer control on
// the right shows the one chosen (its versions, shapes and pages).
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include "foundation/client/Form.h"
#include "foundation/records/BPException.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ui/LoadConnection.h"

namespace admin {

namespace {
constexpr UINT IDS_FORMS = 16;

class CFormsPage : public CAdminPage {
public:
    explicit CFormsPage(QWidget* parent = nullptr)
        : CAdminPage(parent),
          m_categories(new QListWidget(this)),
          m_control(new lumira::CLumiraCtrl(this)) {
        m_categories->setObjectName(QStringLiteral("formCategories"));
        auto* splitter = new QSplitter(this);
        splitter->addWidget(m_categories);
        splitter->addWidget(m_control);
        splitter->setStretchFactor(1, 1);
        splitter->setSizes({180, 900});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(splitter);
        connect(m_categories, &QListWidget::currentTextChanged, this, [this](const QString& name) {
            if (!name.isEmpty()) m_control->Open(name);
        });
    }

    QString Title() const override {
        return ToQString(LoadLocalizedString(IDS_FORMS, &AdminResources()));
    }

    void Connect(const CAdminSession& session) override {
        m_session = session;
        m_control->setServerName(ToQString(session.server));
        m_control->setPort(session.port);
        m_control->setUser(ToQString(session.account));
        m_control->setPassword(ToQString(session.password));
        m_control->Init();
        ListCategories();
    }

    // The open page is saved when another is chosen; nothing is held back at closing.
    BOOL QueryClose() override { return TRUE; }

private:
    void ListCategories() {
        tessaron::client::CFormCats categories;
        try {
            CLoadConnection connection(m_session.server, m_session.account, m_session.password,
                                       m_session.port);
            categories.Open(*connection, 0);
        } catch (const CBPException& e) {
            e.ReportError();
        }
        const QSignalBlocker quiet(m_categories);
        m_categories->clear();
        for (const auto& category : categories) m_categories->addItem(ToQString(category.Name));
    }

    CAdminSession m_session;
    QListWidget* m_categories;
    lumira::CLumiraCtrl* m_control;
};

const PageRegistration kRegistration(20, [] { return std::make_unique<CFormsPage>(); });
}  // namespace

}  // namespace admin
