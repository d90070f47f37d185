// The fixture of tessaron-admin's tests: the window shown over a kaServer of its own in-process on
// loopback, with a profile folder of the test's own and a prompter that records its boxes.
#pragma once

#include <gtest/gtest.h>

#include <QMimeData>
#include <initializer_list>
#include <memory>
#include <string>

#include "foundation/client/Workflow.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/admin/workflow/WorkflowPage.h"
#include "ocx/designer/Daskin.h"
#include "ocx/designer/testing/DesignTesting.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/LoadConnection.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace admin {

// The window and its workflow page; a test connects with Session(server.SaPassword()).
class AdminHost : public ::testing::Test {
protected:
    void SetUp() override {
        CQOrderListCtrl::SetProfilePath(
            CString::FromUtf8((profileFolder.Path() / "zintab.ini").string()));
        window = std::make_unique<CAdminWindow>();
        window->show();
        page = window->FindPage<CWorkflowPage>();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        window.reset();
        CQOrderListCtrl::SetProfilePath(CString());
    }
    CAdminSession Session(const std::string& password) const {
        CAdminSession session;
        session.server = u"127.0.0.1";
        session.port = server.Port();
        session.account = u"sa";
        session.password = CString::FromUtf8(password);
        return session;
    }
    // Seeds one category with workflows through a connection of the test's own.
    void Seed(const CString& category, std::initializer_list<const char16_t*> names) {
        using namespace tessaron::client;
        CLoadConnection connection(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                                   server.Port());
        CWorkflowCat(category).Insert(*connection, 0);
        for (const char16_t* name : names)
            CWorkflow(category, name).Insert(*connection, CUserElements(), 0);
    }
    long NodeRows(const char* workflow) {
        return server.Count(std::string("SELECT COUNT(*) FROM SYS_BPS_NODES WHERE NODE_WfName='") +
                            workflow + "'");
    }
    // Puts a new processing step onto the open diagram as a palette drop does.
    void DropNode(UINT button, CPoint at) {
        daskin::CQFlowDesignView* view = page->Control()->GetView();
        std::unique_ptr<QMimeData> data(
            page->Control()->GetFrame()->m_wndPalette->CreateNewNodeData(button));
        ASSERT_EQ(daskin::testing::DeliverDrop(view, data.get(), view->ToClient(at)),
                  Qt::MoveAction);
    }

    wiretest::LoopbackServer server;
    zintab::testing::TempFolder profileFolder;
    zintab::testing::PrompterScope prompter;
    std::unique_ptr<CAdminWindow> window;
    CWorkflowPage* page = nullptr;
};

}  // namespace admin
