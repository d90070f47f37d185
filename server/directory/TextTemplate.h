// System variables and text templates. A template holds place-holders <%=name%> that name a
// system variable, a mail link or a form field of the task; CTextTemplate::Fill replaces each
// one it can resolve and leaves the others as written.
//
// Values are escaped for the template's target: a mail body in HTML gets HTML-escaped values, an
// XML document XML-escaped ones (a value can then neither break nor inject markup); mail links
// are markup themselves and go in as they are.
#pragma once

#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

class CUser;

class CSysVariable : public CBSysVariable {
public:
    CSysVariable() = default;
    explicit CSysVariable(const CString& name) { Name = name; }
    // Resolves the variable for the user (login and language user), task and step.
    BOOL Evaluate(int slot, tessaron::Connection& conn, const CUser* user, const CBTask* task,
                  const CBProc* step);
};

class CSysVariables : public CArray<CSysVariable> {
public:
    // Appends the twelve variables offered to the design tools, with empty values.
    void GetSupportVariables();
    // Evaluates every element for the user, without task or step.
    void Open(int slot, tessaron::Connection& conn, const CUser* user);
};

// TRUE and the value when `name` (without case) is one of the twenty variables, or
// sysWorkflowName (the task's workflow), and what it needs is given; FALSE with `value` untouched
// otherwise.
BOOL ResolveSystemVariable(const CString& name, int slot, tessaron::Connection& conn,
                           const CUser* loginUser, const CBTask* task, const CBProc* step,
                           const CBProc* previousStep, const CBAction* previousAction,
                           const CBUser& languageUser, CString& value);

class TaskServices;
enum class TemplateTarget { Text, Html, Xml };
// The text with &, <, >, " and ' written as entities of the target (Text: unchanged).
CString EscapeForTarget(const CString& text, TemplateTarget target);

class CTextTemplate {
public:
    explicit CTextTemplate(const CString& text,
                           server::TemplateTarget target = server::TemplateTarget::Text)
        : m_strTemplate(text), m_target(target) {}
    virtual ~CTextTemplate() = default;

    // The template with its place-holders replaced; mail links and form fields come from
    // `tasks`. Any pointer may be null.
    CString Fill(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                 const CBUser* languageUser, const CUser* loginUser, const CBTask* task,
                 const CBProc* step, const CBProc* previousStep, const CBAction* previousAction);

    // The text that replaces one place-holder: a system variable, a mail link, a form field of the
    // task, or the place-holder itself.
    virtual CString Resolve(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                            const CBUser* languageUser, const CUser* loginUser, const CBTask* task,
                            const CBProc* step, const CBProc* previousStep,
                            const CBAction* previousAction, const CString& name);

private:
    CString m_strTemplate;
    server::TemplateTarget m_target;
};

}  // namespace tessaron::server
