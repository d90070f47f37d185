// The question a design tool asks before it deletes an object that something uses: the
// question itself, then what uses the object (members, rules of workflows and steps, receivers,
// open steps), in the user's language; the box offers OK and Cancel.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <utility>

#include "foundation/client/ObjectUses.h"
#include "foundation/client/UserElement.h"
#include "platform/text/String.h"
#include "ui/LoadConnection.h"

class QWidget;

namespace zintab {

// One line per use, each starting with "- "; empty when nothing uses the object.
QString UsesLines(const tessaron::client::CObjectUses& uses);
// The question followed by the uses and what a delete does to the rules that name the object.
CString DeleteQuestion(const CString& question, const tessaron::client::CObjectUses& uses);
// Asks through the prompter with OK and Cancel (Cancel the default when something uses the
// object): true for OK.
bool ConfirmDelete(QWidget* parent, const CString& question, const CString& caption,
                   const tessaron::client::CObjectUses& uses);

// The display names of rules (receivers, rights), each marked "(deleted group)", "(deleted role)"
// or "(deleted account)" when what it names no longer exists on the server, so that a rule that
// reaches nobody is never shown as if it did. What it learnt it keeps, so a list filled again
// asks nothing more.
class CRuleNames {
public:
    explicit CRuleNames(CConnectionSettings settings) : m_settings(std::move(settings)) {}
    // Looks up, on one connection, the names of the rules not yet known. A failed look-up marks
    // nothing.
    void Learn(const tessaron::client::CUserElements& rules);
    // The rule's display name with its mark (only from what Learn found).
    CString DisplayName(const tessaron::client::CUserElement& rule) const;
    // A rule just chosen in a picker names what exists.
    void Known(const tessaron::client::CUserElement& rule);

private:
    // The text id of the mark for the kind of name the rule holds, 0 when it names none.
    static UINT MarkOf(const tessaron::client::CUserElement& rule);
    static std::pair<UINT, std::u16string> Key(const tessaron::client::CUserElement& rule);

    CConnectionSettings m_settings;
    std::map<std::pair<UINT, std::u16string>, bool> m_exists;
};

}  // namespace zintab
