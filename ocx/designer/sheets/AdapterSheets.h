// Property sheets of configured data-adapter steps (XML, Web, DB, File), their pages, the FTP
// connection test and the FTP folder dialog. A sheet edits the node it is given; only pages that
// were shown write back, and only on OK. Passwords are masked and go nowhere but the node and the
// FTP login.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ocx/designer/core/FlowNode.h"
#include "ocx/designer/core/SheetRules.h"
#include "platform/inet/Transfer.h"
#include "ui/Dialogs.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QLabel;

namespace daskin {

namespace ids {
// Controls, by their ids (also their object names, as "c1056").
inline constexpr UINT kStepName = 1056, kFtpServer = 1253, kFtpUser = 245, kFtpPassword = 246,
                      kFtpTest = 220, kXmlFolder = 1250, kBrowse = 219, kXmlFile = 244,
                      kXmlBody = 1248, kUrl = 1252, kDsn = 1255, kDbUser = 1256, kDbPassword = 1257,
                      kFileFolder = 1257, kMapList = 256, kFtpTree = 1001, kFtpFolder = 1254;
}  // namespace ids

// The object name of a control id, "c" and the id.
QString ControlName(UINT id);

// Checks an FTP login: true on success; else `error` holds the text to show (never a password).
bool TestFtpConnection(const CString& server, const CString& user, const CString& password,
                       CString& error, const zintab::CModuleResources* module);

// The connection test's answer in a box (the success text or the error, never a password).
void ShowFtpTest(QWidget* owner, const CString& server, const CString& user,
                 const CString& password, const zintab::CModuleResources* module);
// A map table of the Web or DB adapter: one row per pair, the name fixed, the value editable.
void ShowMapRows(QTableWidget* table, const std::vector<MapRow>& rows);
std::vector<MapRow> ReadMapRows(const QTableWidget* table);
// Stores the rows as the node's Web (`web`) or DB map, trailing blanks dropped.
void StoreMapRows(CNode& node, bool web, const std::vector<MapRow>& rows);

// Tests the login, then lets the user choose a folder; true with `folder` after OK.
bool BrowseFtpFolder(QWidget* owner, const CString& server, const CString& user,
                     const CString& password, const zintab::CModuleResources* module,
                     CString& folder);

// One page of an adapter sheet: builds its controls at once, loads the node the first time it is
// shown and writes back (SaveToNode) only when it was loaded.
class CAdapterPage : public CQPropertyPage {
    Q_OBJECT
public:
    CAdapterPage(UINT templateId, UINT captionText, CFlowNode& node,
                 const zintab::CModuleResources* module);
    void SaveToNode();
    bool WasShown() const { return m_loaded; }

signals:
    void RequiredChanged();

protected:
    virtual void Load() = 0;
    virtual void Save() = 0;
    void showEvent(QShowEvent* event) override;

    QLineEdit* MakeEdit(UINT id, int maxLength, bool password);
    QLineEdit* AddEdit(UINT id, UINT label, int maxLength, bool password = false);
    QComboBox* AddCombo(UINT id, UINT label);
    // The heading of a general page (the kind's picture and name), the step name and a separator;
    // the XML and File pages then head their target part.
    void AddStepName(int kind);
    // Server, user, password, test, folder and browse of the XML and File pages.
    void AddFtpTarget(UINT serverLabel, UINT folderId, UINT folderLabel);
    void TestFtp();
    void BrowseFtp();

    CString Text(UINT id) const { return LoadLocalizedString(id, m_module); }

    CFlowNode& m_node;
    const zintab::CModuleResources* m_module;
    QLineEdit* m_name = nullptr;
    QComboBox* m_server = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_folder = nullptr;

private:
    bool m_loaded = false;
};

// A general page; `Complete` says whether its required fields are filled.
class CAdapterGenPage : public CAdapterPage {
    Q_OBJECT
public:
    using CAdapterPage::CAdapterPage;
    virtual bool Complete() const = 0;
};

class CPropPageADXMLGen : public CAdapterGenPage {
    Q_OBJECT
public:
    CPropPageADXMLGen(CFlowNode& node, const zintab::CModuleResources* module);
    bool Complete() const override;

protected:
    void Load() override;
    void Save() override;

private:
    QLineEdit* m_file = nullptr;
};

class CPropPageADXMLXMLBody : public CAdapterPage {
    Q_OBJECT
public:
    CPropPageADXMLXMLBody(CFlowNode& node, const zintab::CModuleResources* module);

protected:
    void Load() override;
    void Save() override;

private:
    QPlainTextEdit* m_body = nullptr;
};

class CPropPageADWebGen : public CAdapterGenPage {
    Q_OBJECT
public:
    CPropPageADWebGen(CFlowNode& node, const zintab::CModuleResources* module);
    bool Complete() const override;

protected:
    void Load() override;
    void Save() override;

private:
    QLineEdit* m_url = nullptr;
};

class CPropPageADDBGen : public CAdapterGenPage {
    Q_OBJECT
public:
    CPropPageADDBGen(CFlowNode& node, const zintab::CModuleResources* module);
    bool Complete() const override;
    // Where the data-source box takes its list from when the page opens (none: an empty list).
    void OfferDataSources(std::function<QStringList()> names) { m_offers = std::move(names); }

protected:
    void Load() override;
    void Save() override;

private:
    std::function<QStringList()> m_offers;
};

class CPropPageADFileGen : public CAdapterGenPage {
    Q_OBJECT
public:
    CPropPageADFileGen(CFlowNode& node, const zintab::CModuleResources* module);
    bool Complete() const override;

protected:
    void Load() override;
    void Save() override;
};

// The map page of the Web (web) or DB adapter: one row per pair, the value editable.
class CAdapterMapPage : public CAdapterPage {
    Q_OBJECT
public:
    CAdapterMapPage(UINT templateId, CFlowNode& node, bool web,
                    const zintab::CModuleResources* module);

protected:
    void Load() override;
    void Save() override;

private:
    bool m_web;
    QTableWidget* m_list = nullptr;
};
class CPropPageADWebFields : public CAdapterMapPage {
    Q_OBJECT
public:
    CPropPageADWebFields(CFlowNode& node, const zintab::CModuleResources* module)
        : CAdapterMapPage(258, node, true, module) {}
};
class CPropPageADDBFields : public CAdapterMapPage {
    Q_OBJECT
public:
    CPropPageADDBFields(CFlowNode& node, const zintab::CModuleResources* module)
        : CAdapterMapPage(262, node, false, module) {}
};

// The sheet of a configured adapter: its title names the step, OK writes the shown pages and is
// disabled while a required field of the general page is empty (checked from the first edit on).
class CAdapterSheet : public CQPropertySheet {
    Q_OBJECT
public:
    // Kind 1 XML, 2 Web, 3 DB, 4 File.
    CAdapterSheet(int kind, CFlowNode& node, const zintab::CModuleResources* module,
                  QWidget* parent = nullptr);
    void accept() override;
    CAdapterPage* Page(int index) const { return m_pages[static_cast<std::size_t>(index)].get(); }

private:
    void UpdateOkButton();

    std::vector<std::unique_ptr<CAdapterPage>> m_pages;
};

// The FTP folder tree: folders listed when expanded, those holding anything with an expand mark.
class CFtpDirTree : public QTreeWidget {
    Q_OBJECT
public:
    CFtpDirTree(const zintab::CModuleResources* module, QWidget* parent = nullptr);
    // Lists the root and opens `path` (a missing folder stops the walk at the last one found);
    // without a login shows the not-connected line.
    void Fill(const tessaron::inet::FtpLogin* login, const CString& path);
    void ListFolder(const CString& path, QTreeWidgetItem* item);
    CString GetItemPath(const QTreeWidgetItem* item) const;

private:
    const zintab::CModuleResources* m_module;
    std::unique_ptr<tessaron::inet::FtpLogin> m_login;
};

class CFtpDirDialog : public CQDialog {
    Q_OBJECT
public:
    CFtpDirDialog(const CString& server, const CString& user, const CString& password,
                  const zintab::CModuleResources* module, QWidget* parent = nullptr);
    CString m_folder;  // the chosen folder after IDOK
    CFtpDirTree* Tree() const { return m_tree; }
    void accept() override;

protected:
    BOOL OnInitDialog() override;

private:
    CString m_server, m_user, m_password;
    const zintab::CModuleResources* m_module;
    CFtpDirTree* m_tree = nullptr;
    QLineEdit* m_edit = nullptr;
};

}  // namespace daskin
