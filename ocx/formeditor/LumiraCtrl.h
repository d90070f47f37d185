// CLumiraCtrl: the form designer control that a host embeds. It holds the frame and the
// connection properties; Open shows a form category, Init reads the server's system variables,
// QueryClose asks about unsaved changes before the host closes.
//
// The connection properties are those of every design tool (ui/DesignConnection.h), module-wide:
// setting one on any control sets it for every form designer control of the process, and reading
// one back gives the module's value (Port 710 before any is set). The password can be set but
// never read back.
//
// Everything here runs on the GUI thread; no exception leaves a call of the control.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/DesignControl.h"
#include "ui/Dialogs.h"

class QLabel;
class QPushButton;

namespace lumira {

// The About box (template 1): the control's icon, its name with its version, and OK.
class CAboutDialog : public CQDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
    QLabel* IconLabel() const { return m_icon; }
    QLabel* TextLabel() const { return m_text; }
    QPushButton* OkButton() const { return m_ok; }

private:
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_ok;
};

class CQMainFrame;

class CLumiraCtrl : public zintab::CDesignControl {
    Q_OBJECT
public:
    explicit CLumiraCtrl(QWidget* parent = nullptr);
    ~CLumiraCtrl() override;

    // Shows the category's versions and shapes and opens its first page; FALSE after a reported
    // error, or when the administrator kept the changed page of another category open.
    Q_INVOKABLE bool Open(const QString& strFormName);
    // The category shown (empty before the first Open).
    QString Category() const;
    // Before the host closes or ends its session: true when the open page may close. A page
    // with unsaved changes is asked about: Yes saves it, No drops the changes, Cancel keeps it.
    Q_INVOKABLE bool QueryClose();
    // The open page has unsaved changes (as the designer shows them).
    bool IsModified() const;
    // Does nothing.
    Q_INVOKABLE bool New() { return true; }
    // Reads the server's system variables (each listed once).
    Q_INVOKABLE void Init();
    // Before the host connects to another server (after QueryClose): forgets the page, the
    // category, the bound tables and the server's variables it shows.
    void Forget();
    // Shows the About box modally.
    Q_INVOKABLE void AboutBox();

    CQMainFrame* GetFrame() const { return m_frame; }

signals:
    void modifiedChanged(bool modified);

private:
    CQMainFrame* m_frame;
};

}  // namespace lumira
