// Dialog, form-view, property-page and sheet bases. Their texts (captions by id, wizard header
// texts) come in the user's language from the catalogue (ui/Zintab.h). A dialog builds its
// content in OnInitDialog; a build that fails or throws makes DoModal give -1.
//
// Sheets: CQPropertySheet is a QDialog with a QTabWidget and OK/Cancel (IDOK/IDCANCEL);
// CQPropertySheetEx is a QWizard whose pages show their header title and subtitle and whose
// DoModal gives ID_WIZFINISH after Finish. Pages are owned by the caller until a sheet shows them,
// then by the sheet's widgets (Qt parenting); a sheet only ever appends pages.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <QWizard>
#include <QWizardPage>
#include <vector>

#include "platform/text/String.h"
#include "ui/Zintab.h"

class QTabWidget;
class QDialogButtonBox;

class CQDialog : public QDialog {
    Q_OBJECT
public:
    explicit CQDialog(UINT nIDTemplate = 0, QWidget* parent = nullptr);
    ~CQDialog() override;

    // Shows the dialog modally; its end code, or -1 when OnInitDialog fails or an exception
    // escapes.
    virtual int DoModal();
    UINT GetTemplateId() const { return m_nIDTemplate; }
    void EndDialog(int result) { done(result); }

    // OK and Cancel end the dialog with IDOK and IDCANCEL.
    void accept() override { done(IDOK); }
    void reject() override { done(IDCANCEL); }

protected:
    // Builds or refreshes the dialog's content before each modal run; FALSE aborts the run.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void DoDataExchange() {}

private:
    UINT m_nIDTemplate;
};

class CQFormView : public QWidget {
    Q_OBJECT
public:
    explicit CQFormView(UINT nIDTemplate = 0, QWidget* parent = nullptr);
    ~CQFormView() override;

    // Creates the view as a child of `parent` at `rect` with control id `nID`: builds the form
    // (OnCreateForm), places and, with `visible`, shows it. FALSE when the form cannot be built.
    virtual BOOL Create(QWidget* parent, const QRect& rect, UINT nID, bool visible = true);
    UINT GetTemplateId() const { return m_nIDTemplate; }

protected:
    virtual BOOL OnCreateForm() { return TRUE; }
    virtual void DoDataExchange() {}

private:
    UINT m_nIDTemplate;
};

class CQPropertyPage : public QWidget {
    Q_OBJECT
public:
    CQPropertyPage();
    // The caption by id in the user's language (0: none), from `module` (the current resource
    // module when none is given: a control passes its own, so that its pages keep their texts
    // whatever module another control names).
    CQPropertyPage(UINT nIDTemplate, UINT nIDCaption,
                   const zintab::CModuleResources* module = nullptr);
    ~CQPropertyPage() override;

    const CString& GetCaption() const { return m_strCaption; }
    void SetCaption(const CString& caption) { m_strCaption = caption; }
    UINT GetTemplateId() const { return m_nIDTemplate; }

    // Called when the sheet closes with OK; FALSE keeps the sheet open.
    virtual BOOL OnApply() { return TRUE; }
    virtual void DoDataExchange() {}

private:
    UINT m_nIDTemplate = 0;
    CString m_strCaption;
};

class CQPropertyPageEx : public QWizardPage {
    Q_OBJECT
public:
    CQPropertyPageEx();
    // Caption, header title and header subtitle by id in the user's language (0: none), from
    // `module` (the current resource module when none is given).
    CQPropertyPageEx(UINT nIDTemplate, UINT nIDCaption, UINT nIDHeaderTitle = 0,
                     UINT nIDHeaderSubTitle = 0, const zintab::CModuleResources* module = nullptr);
    ~CQPropertyPageEx() override;

    const CString& GetCaption() const { return m_strCaption; }
    CString GetHeaderTitle() const { return FromQString(title()); }
    CString GetHeaderSubTitle() const { return FromQString(subTitle()); }
    UINT GetTemplateId() const { return m_nIDTemplate; }
    virtual void DoDataExchange() {}

private:
    UINT m_nIDTemplate = 0;
    CString m_strCaption;
};

class CQPropertySheet : public QDialog {
    Q_OBJECT
public:
    // The caption by id from `module` (the current resource module when none is given).
    CQPropertySheet(UINT nIDCaption, QWidget* parent = nullptr, UINT iSelectPage = 0,
                    const zintab::CModuleResources* module = nullptr);
    CQPropertySheet(const CString& caption, QWidget* parent = nullptr, UINT iSelectPage = 0);
    ~CQPropertySheet() override;

    // Appends a page; once the sheet's window is built the page shows at once as the last tab.
    void AddPage(CQPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CQPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int index);
    const CString& GetCaption() const { return m_strCaption; }
    QTabWidget* GetTabControl() const { return m_tabs; }

    // Shows the sheet modally: IDOK when closed with OK, else IDCANCEL.
    virtual int DoModal();
    // Shows the sheet modeless (style and extended style are kept for derived sheets); TRUE.
    virtual BOOL Create(QWidget* parent = nullptr, DWORD dwStyle = 0xFFFFFFFF, DWORD dwExStyle = 0);
    // TRUE once the sheet's window has been built by DoModal or Create.
    bool IsBuilt() const { return m_built; }

    void accept() override;
    void reject() override { done(IDCANCEL); }

private:
    void Build();
    void ShowPage(CQPropertyPage* page);

    CString m_strCaption;
    UINT m_nStartPage;
    std::vector<QPointer<CQPropertyPage>> m_pages;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    bool m_built = false;
};

class CQPropertySheetEx : public QWizard {
    Q_OBJECT
public:
    // The caption by id from `module` (the current resource module when none is given).
    CQPropertySheetEx(UINT nIDCaption, QWidget* parent = nullptr, UINT iSelectPage = 0,
                      const QPixmap& watermark = QPixmap(), const QPixmap& header = QPixmap(),
                      const zintab::CModuleResources* module = nullptr);
    ~CQPropertySheetEx() override;

    void AddPage(CQPropertyPageEx* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CQPropertyPageEx* GetPage(int index) const;
    const CString& GetCaption() const { return m_strCaption; }

    // Runs the wizard modally: ID_WIZFINISH after Finish, else IDCANCEL.
    virtual int DoModal();

private:
    CString m_strCaption;
    UINT m_nStartPage;
    std::vector<QPointer<CQPropertyPageEx>> m_pages;
};
