// The property sheets of the start, process, vote and notify steps: the General page with the
// actions list and the Action dialog, the Security, Receptor and Timeout pages, and the notify
// step's General and Mail Content pages. A sheet edits the working copy of the node it is given;
// a page loads the node the first time it is shown and writes back, on OK only, when it was
// shown. The actions list changes the copy's actions at once and keeps the action position map
// (entry k: the position of the action that stood at k when the sheet opened, -1 once removed).
//
// Thread safety: user-interface thread only.
#pragma once

#include <QStringList>
#include <memory>
#include <vector>

#include "ocx/designer/core/FlowDocument.h"
#include "ocx/designer/core/SheetRules.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ui/Dialogs.h"
#include "ui/OrderListCtrl.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace daskin {

namespace nodeids {
// Controls, by their ids (also their object names, "c" and the id).
inline constexpr UINT kStepName = 1056, kForm = 222, kShape = 223, kSendMail = 1043, kActions = 224,
                      kAdd = 1125, kEdit = 225, kRemove = 1126, kUp = 237, kDown = 238;
inline constexpr UINT kActionName = 243, kShowPing = 247, kGotoEnd = 248, kAuth = 245, kMemo = 246;
inline constexpr UINT kAutoForward = 1048, kAllowForward = 1044, kAllowRecede = 1045,
                      kAllowSuspend = 1046, kAllowStop = 1047;
inline constexpr UINT kReceptors = 1174, kPolicy1 = 240, kPolicy2 = 241, kPolicy3 = 242;
inline constexpr UINT kExpireNotify = 267, kNormal = 257, kHigh = 258, kEmergency = 259,
                      kExpireProcess = 260, kNormalFrom = 261, kNormalEvery = 262, kHighFrom = 263,
                      kHighEvery = 264, kEmergencyFrom = 265, kEmergencyEvery = 266,
                      kExpireAfter = 268, kNotifyAdd = 1125, kNotifyRemove = 5, kAutoProcess = 1037,
                      kForwardNext = 1039, kGotoStep = 1038, kAutoAction = 1040;
inline constexpr UINT kToList = 283, kCcList = 225, kBccList = 226, kToAdd = 284, kToRemove = 285,
                      kCcAdd = 1127, kCcRemove = 1128, kBccAdd = 1129, kBccRemove = 1130;
inline constexpr UINT kSubject = 279, kBody = 276, kVariables = 277, kFieldText = 278,
                      kInsertVariable = 280, kInsertField = 282, kBrowseField = 281;
}  // namespace nodeids

// A page of a node sheet: builds its controls at once, loads the node the first time it is shown
// (with its controls' notifications ignored meanwhile) and writes back only when it was loaded.
class CNodePage : public CQPropertyPage {
    Q_OBJECT
public:
    CNodePage(UINT templateId, UINT caption, CFlowNode& node, const SheetContext& context);
    void ApplyToNode();
    bool WasShown() const { return m_loaded; }

protected:
    virtual void Load() = 0;
    virtual void Save() = 0;
    // Every later showing (the Timeout page refreshes its actions).
    virtual void ShownAgain() {}
    void showEvent(QShowEvent* event) override;

    CString Text(UINT id) const { return LoadLocalizedString(id, m_context.module); }
    // A catalogue text holding several labels apart by "|".
    QStringList Texts(UINT id) const;
    QCheckBox* AddCheck(UINT id, const QString& text);
    QPushButton* AddButton(UINT id, const QString& text);

    CFlowNode& m_node;
    const SheetContext& m_context;
    bool m_loading = false;  // controls are being filled: their notifications are not the user's

private:
    bool m_loaded = false;
};

class CActionListCtrl : public CSheetListCtrl {
    Q_OBJECT
public:
    CActionListCtrl(CFlowNode& node, ActionPositionMap* map, const SheetContext& context,
                    QWidget* parent = nullptr);
    // The identity map and the rows (the list's set-up).
    void Start();
    void AddAction();
    void EditAction();
    void RemoveActions();
    void MoveUp() override;
    void MoveDown() override;
    void AddEntry() override { AddAction(); }
    void EditEntry() override { EditAction(); }
    void RemoveEntries() override { RemoveActions(); }
    void OnCheckChange(int row, int column, BOOL state) override;

private:
    void Fill(const std::vector<int>& select);

    CFlowNode& m_node;
    ActionPositionMap* m_map;
    const SheetContext& m_context;
};

class CActionDialog : public CQDialog {
    Q_OBJECT
public:
    // `action` null: a new action.
    CActionDialog(const CFlowNode& node, const tessaron::client::CAction* action,
                  const SheetContext& context, QWidget* parent = nullptr);
    // The position of the edited action among the node's (-1 for a new one).
    int m_editedIndex = -1;
    tessaron::client::CAction m_action;  // the working action, read after IDOK
    void accept() override;

    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* OkButton() const { return m_ok; }

protected:
    BOOL OnInitDialog() override;

private:
    void UpdateOk();

    const CFlowNode& m_node;
    const SheetContext& m_context;
    bool m_new;
    CString m_oldName;
    QLineEdit* m_name = nullptr;
    QRadioButton* m_showPing = nullptr;
    QRadioButton* m_gotoEnd = nullptr;
    QCheckBox* m_auth = nullptr;
    QCheckBox* m_memo = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

class CPropPageNodeGen : public CNodePage {
    Q_OBJECT
public:
    CPropPageNodeGen(CFlowNode& node, ActionPositionMap* map, const SheetContext& context);
    CActionListCtrl* Actions() const { return m_actions; }
    // The form-shape list for the form text as it stands (none asked for an empty text).
    void FillShapes();

signals:
    // The step name became empty or filled.
    void nameFilled(bool filled);

protected:
    void Load() override;
    void Save() override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLineEdit* m_name;
    QComboBox* m_form;
    QComboBox* m_shape;
    QCheckBox* m_sendMail;
    CActionListCtrl* m_actions;
    ListButtons m_buttons;
};

class CPropPageNodeSecurity : public CNodePage {
    Q_OBJECT
public:
    CPropPageNodeSecurity(CFlowNode& node, const SheetContext& context);

protected:
    void Load() override;
    void Save() override;

private:
    std::vector<QCheckBox*> m_checks;  // in the order of the flags, auto forward first
};

class CPropPageNodeRecp : public CNodePage {
    Q_OBJECT
public:
    CPropPageNodeRecp(CFlowNode& node, const SheetContext& context);
    CReceptorListCtrl* List() const { return m_list; }

protected:
    void Load() override;
    void Save() override;

private:
    CReceptorListCtrl* m_list;
    ListButtons m_buttons;
    QButtonGroup* m_policy;
};

class CPropPageNodeTimeOut : public CNodePage {
    Q_OBJECT
public:
    CPropPageNodeTimeOut(CFlowNode& node, const SheetContext& context);
    CReceptorListCtrl* List() const { return m_list; }
    void UpdateStates();

protected:
    void Load() override;
    void Save() override;
    void ShownAgain() override;

private:
    // The three levels' rows: check, From field and button, every field and button.
    QGridLayout* LayOutLevels(const QStringList& checks, const QStringList& time);
    void LayOutNotifyList(QVBoxLayout* layout, const SheetContext& context);
    // Expire After with its field, and what happens on expiry.
    void LayOutExpiry(QVBoxLayout* layout);
    void ConnectChecks();
    void RefreshActions(const CString& select);
    void NormalEdited(int which, const QString& text);
    void BrowseField(QLineEdit* edit);

    QCheckBox* m_notify;
    QCheckBox* m_levels[3];
    QLineEdit* m_from[3];
    QLineEdit* m_every[3];
    QPushButton* m_fromBrowse[3];
    QPushButton* m_everyBrowse[3];
    QString m_lastNormal[2];  // the normal level's From and every texts before the user's edit
    CReceptorListCtrl* m_list;
    ListButtons m_listButtons;
    QCheckBox* m_process;
    QLineEdit* m_after;
    QPushButton* m_afterBrowse;
    QButtonGroup* m_procType;
    QComboBox* m_action;
};

class CPropPageNodeNotifyGen : public CNodePage {
    Q_OBJECT
public:
    CPropPageNodeNotifyGen(CFlowNode& node, const SheetContext& context);
    CReceptorListCtrl* List(int which) const { return m_lists[which]; }

protected:
    void Load() override;
    void Save() override;

private:
    void UpdateButtons();

    QLineEdit* m_name;
    CReceptorListCtrl* m_lists[3];
    ListButtons m_buttons[3];
};

class CPropPageNodeNotifyMsg : public CNodePage {
    Q_OBJECT
public:
    CPropPageNodeNotifyMsg(CFlowNode& node, const SheetContext& context);
    // Puts "<%=name%>" in place of the insertion target's selection (the body when no edit had
    // the focus yet).
    void InsertName(const CString& name);

protected:
    void Load() override;
    void Save() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FocusTarget();

    QLineEdit* m_subject;
    QPlainTextEdit* m_body;
    QComboBox* m_variables;
    QLineEdit* m_field;
    QWidget* m_target = nullptr;  // the subject or body edit that last had the focus
};

// The four sheets: title "Node Properties - %s" with the step name as the sheet opens; OK writes
// every shown page back in page order. The sheets of start, process and vote steps keep OK off
// while the step name is empty.
class CNodeSheet : public CQPropertySheet {
    Q_OBJECT
public:
    // The sheet of the node's type (1 start, 2 process, 9 vote, 3 notify); null for another type.
    static std::unique_ptr<CNodeSheet> Make(CFlowNode& node, ActionPositionMap& map,
                                            const SheetContext& context, QWidget* parent = nullptr);
    CNodeSheet(CFlowNode& node, const SheetContext& context, QWidget* parent);
    void accept() override;
    CNodePage* Page(int index) const { return m_pages[static_cast<std::size_t>(index)].get(); }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    void Add(std::unique_ptr<CNodePage> page);
    QPushButton* OkButton() const;

private:
    void NameFilled(bool filled);

    std::vector<std::unique_ptr<CNodePage>> m_pages;
};

}  // namespace daskin
