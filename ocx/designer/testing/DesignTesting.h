// Helpers of the designer's Qt tests: a shown control of a fixed size, nodes and links put into
// its document, mouse gestures in document coordinates, and drag data carried to a drop target
// through the view's own drop handlers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <memory>

#include "ocx/designer/DaskinCtrl.h"
#include "ocx/designer/FlowDesignView.h"
#include "ocx/designer/MainFrame.h"
#include "ui/testing/UiTesting.h"

namespace daskin::testing {

// Sends the drag of `data` to the view as Qt's drag loop would: enter, move, drop at `client`.
// Returns the action the view accepted (IgnoreAction when it refused).
inline Qt::DropAction DeliverDrop(CQFlowDesignView* view, const QMimeData* data, QPoint client,
                                  Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QWidget* target = view->viewport();
    const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(client, allowed, data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(client, allowed, data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(client, allowed, data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

class DesignerControl {
public:
    DesignerControl() : ctrl(std::make_unique<CDaskinCtrl>()) {
        ctrl->resize(900, 640);
        ctrl->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(ctrl.get()));
    }
    CQFlowDesignView* View() const { return ctrl->GetView(); }
    CQMainFrame* Frame() const { return ctrl->GetFrame(); }
    FlowEditController& Ctrl() const { return View()->Controller(); }
    CFlowDocument& Doc() const { return Ctrl().Document(); }
    QWidget* Port() const { return View()->viewport(); }

    // A node of the type with its default actions at that rectangle, named `name`.
    CFlowNode* AddNode(LONG type, const char16_t* name, const CRect& rect) const {
        std::unique_ptr<CFlowNode> node = CreateNewNode(type);
        node->SetName(name);
        node->SetRect(rect);
        CFlowNode* added = Doc().m_nodes.GetAt(Doc().m_nodes.Add(*node));
        Port()->update();
        return added;
    }
    CFlowLink* AddLink(CFlowNode* source, int port, CFlowNode* target) const {
        return Doc().m_links.GetAt(Doc().m_links.Add(CFlowLink(source, port, target)));
    }
    QPoint Client(const CPoint& p) const { return View()->ToClient(p); }
    void Press(const CPoint& p, Qt::KeyboardModifiers keys = Qt::NoModifier) const {
        QTest::mousePress(Port(), Qt::LeftButton, keys, Client(p));
    }
    void Move(const CPoint& p) const { QTest::mouseMove(Port(), Client(p)); }
    void Release(const CPoint& p, Qt::KeyboardModifiers keys = Qt::NoModifier) const {
        QTest::mouseRelease(Port(), Qt::LeftButton, keys, Client(p));
    }
    void Drag(const CPoint& from, const CPoint& to,
              Qt::KeyboardModifiers keys = Qt::NoModifier) const {
        Press(from, keys);
        Move(CPoint((from.x + to.x) / 2, (from.y + to.y) / 2));
        Move(to);
        Release(to, keys);
    }
    void Key(int key, Qt::KeyboardModifiers keys = Qt::NoModifier) const {
        QTest::keyClick(View(), static_cast<Qt::Key>(key), keys);
    }

    std::unique_ptr<CDaskinCtrl> ctrl;
};

}  // namespace daskin::testing
