/*
 * Drives the undo ring through a small document and reads the result from the node count and the
 * menu names. The fixture takes the empty diagram as its first snapshot, and every step changes
 * the document before pushing, in the order the ring relies on. The tests cover the capacity
 * limit, the loss of redo after a new step, the menu ids, wrapping past the last slot, and the
 * selection.
 */
#include "ocx/designer/core/FlowUndoStack.h"

#include <gtest/gtest.h>

#include <string>

#include "ocx/designer/core/testing/FlowTesting.h"

namespace daskin {
namespace {

// A ring over a document whose node count tells the diagram's state: step i adds node "n<i>".
class UndoRing : public ::testing::Test {
protected:
    void SetUp() override { ring.Reset(); }
    void Step(int i) {
        const std::u16string name = u"n" + CString::FromUtf8(std::to_string(i)).Str();
        testing::AddNode(doc, 2, name.c_str(), CRect(0, 0, 40, 30));
        ring.PushSnapshot(CString(u"step") + CString::FromUtf8(std::to_string(i)));
    }
    std::vector<std::string> Names(const std::vector<UndoMenuItem>& items) {
        std::vector<std::string> names;
        for (const UndoMenuItem& item : items) names.push_back(item.text.ToUtf8());
        return names;
    }
    CFlowDocument doc;
    CFlowSelection selection;
    // Holds the addresses of the two members above, which must live as long as the ring.
    CFlowUndoStack ring{&doc, &selection};
};

// Reset and eight steps make nine snapshots, the most the ring keeps, so the empty diagram is
// still within reach.
TEST_F(UndoRing, EightStepsUndoBackToTheLoadedDiagram) {
    EXPECT_FALSE(ring.CanUndo());
    for (int i = 1; i <= 8; ++i) Step(i);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(ring.Undo()) << i;
    EXPECT_EQ(doc.m_nodes.GetCount(), 0);
    EXPECT_FALSE(ring.CanUndo());
    EXPECT_FALSE(ring.Undo());
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(ring.Redo());
    EXPECT_EQ(doc.m_nodes.GetCount(), 8);
    EXPECT_FALSE(ring.CanRedo());
}

// The tenth snapshot pushes out the empty diagram. Eight undos remain, and they end at the state
// with node n1.
TEST_F(UndoRing, NinthStepDropsTheLoadedDiagram) {
    for (int i = 1; i <= 9; ++i) Step(i);
    int undone = 0;
    while (ring.Undo()) ++undone;
    EXPECT_EQ(undone, 8);
    EXPECT_EQ(doc.m_nodes.GetCount(), 1);
    EXPECT_EQ(doc.m_nodes.GetAt(0)->GetName(), CString(u"n1"));
}

TEST_F(UndoRing, ANewStepCutsOffRedo) {
    for (int i = 1; i <= 4; ++i) Step(i);
    ring.Undo();
    ring.Undo();
    EXPECT_TRUE(ring.CanRedo());
    Step(5);
    EXPECT_FALSE(ring.CanRedo());
    // Two undos leave steps 1 and 2 in place; step5 then takes the slot of step3, and step4 drops
    // out of reach as well.
    EXPECT_EQ(Names(ring.FillUndoMenu()), (std::vector<std::string>{"step5", "step2", "step1"}));
}

TEST_F(UndoRing, MenusListFiveStepsEachWay) {
    for (int i = 1; i <= 7; ++i) Step(i);
    const std::vector<UndoMenuItem> undo = ring.FillUndoMenu();
    ASSERT_EQ(undo.size(), 5u);
    EXPECT_EQ(undo[0].id, 256u);
    EXPECT_EQ(undo[4].id, 260u);
    EXPECT_EQ(Names(undo), (std::vector<std::string>{"step7", "step6", "step5", "step4", "step3"}));
    EXPECT_TRUE(ring.FillRedoMenu().empty());
    // Entry 256 + 2 undoes three steps.
    EXPECT_TRUE(ring.RunMenuEntry(258));
    // Seven steps less three leaves four nodes, and the undone steps become the redo list, nearest
    // first.
    EXPECT_EQ(doc.m_nodes.GetCount(), 4);
    const std::vector<UndoMenuItem> redo = ring.FillRedoMenu();
    EXPECT_EQ(Names(redo), (std::vector<std::string>{"step5", "step6", "step7"}));
    EXPECT_EQ(redo[1].id, 289u);
    // Entry 288 + 1 redoes two steps.
    EXPECT_TRUE(ring.RunMenuEntry(289));
    EXPECT_EQ(doc.m_nodes.GetCount(), 6);
    // An entry past what the ring holds goes as far as it can.
    EXPECT_TRUE(ring.RunMenuEntry(292));
    EXPECT_EQ(doc.m_nodes.GetCount(), 7);
    EXPECT_FALSE(ring.CanRedo());
    EXPECT_FALSE(ring.RunMenuEntry(300));
}

TEST_F(UndoRing, RedoListWrapsAroundTheRing) {
    // Thirteen snapshots with Reset's, so step i lies in slot i modulo 10 and current is 3. Five
    // undos move current to 8, and the redo list then reads slots 8, 9, 0, 1 and 2.
    for (int i = 1; i <= 12; ++i) Step(i);
    for (int i = 0; i < 5; ++i) ring.Undo();
    EXPECT_EQ(Names(ring.FillRedoMenu()),
              (std::vector<std::string>{"step8", "step9", "step10", "step11", "step12"}));
    EXPECT_EQ(doc.m_nodes.GetCount(), 7);
}

TEST_F(UndoRing, SelectionTravelsAsIndices) {
    Step(1);
    Step(2);
    selection.nodes.push_back(doc.m_nodes.GetAt(1));
    CFlowLink* link = testing::AddLink(doc, doc.m_nodes.GetAt(0), 0, doc.m_nodes.GetAt(1));
    selection.links.push_back(link);
    ring.PushSnapshot(u"linked");
    // Emptied without telling the ring, so that whatever is found later must come from the
    // snapshots. Undo restores step2 with no selection; Redo then brings back "linked" with its
    // own.
    doc.m_nodes.RemoveAll();
    doc.m_links.RemoveAll();
    selection.Clear();
    ring.Undo();
    ring.Redo();
    ASSERT_EQ(selection.nodes.size(), 1u);
    EXPECT_EQ(selection.nodes[0], doc.m_nodes.GetAt(1));
    ASSERT_EQ(selection.links.size(), 1u);
    // The restored link must point to the node now in the document, not to the one in the snapshot
    // or the one removed.
    EXPECT_EQ(selection.links[0]->m_pTarget, doc.m_nodes.GetAt(1));
}

}  // namespace
}  // namespace daskin
