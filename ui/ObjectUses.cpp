/*
 * Turns the uses of an object into the text of a delete box, and tracks which names in rules still
 * exist. ConfirmDelete takes its text from DeleteQuestion, which gets its lines from UsesLines,
 * where Line formats one use at a time from the text resources. CRuleNames works apart from this:
 * Learn fills a map from kind and name to an exists flag, Known sets the flag without asking the
 * server, and DisplayName only reads the map. Call Learn before DisplayName, since a name missing
 * from the map is shown without a mark.
 */
#include "ui/ObjectUses.h"

#include <QStringList>

#include "foundation/client/Group.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "foundation/records/BPException.h"
#include "ui/Zintab.h"

namespace zintab {

using tessaron::client::CObjectUse;
using tessaron::client::CObjectUses;
using tessaron::client::UseKind;

namespace {

constexpr UINT kUsesHeading = 120;
constexpr UINT kUsesFirst = 121;  // the kinds' texts in the order of UseKind (1 to 17)
constexpr UINT kThroughSubGroup = 138;
constexpr UINT kRulesStay = 139;
constexpr UINT kMoreUses = 140;
constexpr UINT kDeletedGroup = 141;
constexpr UINT kDeletedRole = 142;
constexpr UINT kDeletedAccount = 143;
constexpr int kKindCount = 17;
// A long list is cut: the box must fit on the screen.
constexpr int kMostLines = 12;

QString Text(UINT id) {
    return ToQString(ZintabResources().LoadString(id));
}

QString Line(const CObjectUse& use) {
    const int kind = static_cast<int>(use.Kind);
    // A kind outside 1 to 17 has no text; the empty result makes UsesLines leave that use out.
    if (kind < 1 || kind > kKindCount) return QString();
    // A workflow is "category / name", as the workflows page shows it.
    QString where = ToQString(use.Where);
    if (use.Kind == UseKind::kRights || use.Kind == UseKind::kReceiver ||
        use.Kind == UseKind::kNotice || use.Kind == UseKind::kLinkFilter ||
        use.Kind == UseKind::kStepForm)
        where.replace(QLatin1Char('\\'), QStringLiteral(" / "));
    // The text ids run parallel to UseKind: kind 1 gives 121 and kind 17 gives 137, just below
    // kThroughSubGroup. A new kind therefore needs its text inside this block and a higher
    // kKindCount.
    QString line = FillInserts(Text(kUsesFirst + static_cast<UINT>(kind) - 1),
                               {where, ToQString(use.What), QString::number(use.Count)});
    if (!use.Names.IsEmpty()) line += FillInserts(Text(kThroughSubGroup), {ToQString(use.Names)});
    return line;
}

// Decides whether DeleteQuestion adds the kRulesStay text; one use of a listed kind is enough.
bool NamesIt(const CObjectUses& uses) {
    for (const CObjectUse& use : uses) {
        switch (use.Kind) {
            case UseKind::kRights:
            case UseKind::kReceiver:
            case UseKind::kNotice:
            case UseKind::kLinkFilter:
            case UseKind::kSchema:
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

QString UsesLines(const CObjectUses& uses) {
    QString lines;
    int shown = 0;
    for (const CObjectUse& use : uses) {
        const QString line = Line(use);
        if (line.isEmpty()) continue;
        // Tested only when a further line is ready, so exactly 12 lines get no closing note. With
        // 15 uses that all have a line, 12 are listed and the note says 3.
        if (shown == kMostLines) {
            lines += QStringLiteral("- ") +
                     FillInserts(Text(kMoreUses), {QString::number(uses.size() - kMostLines)}) +
                     QLatin1Char('\n');
            break;
        }
        lines += QStringLiteral("- ") + line + QLatin1Char('\n');
        ++shown;
    }
    return lines;
}

CString DeleteQuestion(const CString& question, const CObjectUses& uses) {
    const QString lines = UsesLines(uses);
    if (lines.isEmpty()) return question;
    QString text = ToQString(question) + QStringLiteral("\n\n") + Text(kUsesHeading) +
                   QLatin1Char('\n') + lines;
    if (NamesIt(uses)) text += QLatin1Char('\n') + Text(kRulesStay);
    // Trimming drops the line break that UsesLines leaves after its last line.
    return FromQString(text.trimmed());
}

bool ConfirmDelete(QWidget* parent, const CString& question, const CString& caption,
                   const CObjectUses& uses) {
    // Goes by the lines, not by the size of the list, so the default button agrees with what the
    // box shows.
    const bool used = !UsesLines(uses).isEmpty();
    const UINT type = MB_OKCANCEL | MB_ICONQUESTION | (used ? MB_DEFBUTTON2 : 0);
    return GetPrompter().MessageBox(parent, DeleteQuestion(question, uses), caption, type) == IDOK;
}

// The text id also serves as the kind in the map's key. The group and leader types share one id,
// so several rules about the same group need a single look-up.
UINT CRuleNames::MarkOf(const tessaron::client::CUserElement& rule) {
    switch (rule.UE_UserType) {
        case tessaron::kUserTypeAccount:
            return kDeletedAccount;
        case tessaron::kUserTypeRole:
            return kDeletedRole;
        case tessaron::kUserTypeLeader:
        case tessaron::kUserTypeGroupLeaders:
        case tessaron::kUserTypeGroupLeadersWithTitle:
        case tessaron::kUserTypeGroupMembers:
            return kDeletedGroup;
        default:
            return 0;
    }
}

std::pair<UINT, std::u16string> CRuleNames::Key(const tessaron::client::CUserElement& rule) {
    // Names compare without regard to case (A-Z), as the server's keys do.
    std::u16string name(rule.UE_SPM1.View());
    for (char16_t& c : name)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    // "Sales" and "SALES" give the same key; letters outside a-z stay as they are.
    return {MarkOf(rule), name};
}

void CRuleNames::Learn(const tessaron::client::CUserElements& rules) {
    // The pointers refer into the caller's list, which must stay unchanged until Learn returns.
    std::vector<const tessaron::client::CUserElement*> unknown;
    for (const auto& rule : rules)
        if (MarkOf(rule) != 0 && !rule.UE_SPM1.IsEmpty() && !m_exists.count(Key(rule)))
            unknown.push_back(&rule);
    if (unknown.empty() || m_settings.server.IsEmpty()) return;
    try {
        CLoadConnection connection(m_settings);
        std::map<std::u16string, bool> roles;
        bool rolesRead = false;
        for (const auto* rule : unknown) {
            const auto key = Key(*rule);
            // Two rules in one list can share a key; the first one's answer serves both.
            if (m_exists.count(key)) continue;
            bool exists = true;
            if (key.first == kDeletedGroup) {
                tessaron::client::CGroup group;
                group.Open(*connection, rule->UE_SPM1);
                exists = group.IsValid() != FALSE;
            } else if (key.first == kDeletedAccount) {
                tessaron::client::CUser user;
                user.Open(*connection, rule->UE_SPM1);
                exists = user.IsValid() != FALSE;
            } else {
                // The roles are read in one go, and only when the first role rule comes up. Their
                // names pass through Key, so they compare in the same way as the rules' names.
                if (!rolesRead) {
                    tessaron::client::CRoles all;
                    all.Open(*connection, 0);
                    for (const auto& role : all) {
                        tessaron::client::CUserElement named;
                        named.UE_UserType = tessaron::kUserTypeRole;
                        named.UE_SPM1 = role.ROLE_NAME;
                        roles[Key(named).second] = true;
                    }
                    rolesRead = true;
                }
                exists = roles.count(key.second) != 0;
            }
            // Stored one by one: answers found before a failure are kept, and the other names are
            // asked again at the next Learn.
            m_exists[key] = exists;
        }
    } catch (const CBPException&) {
        // Without the server nothing is marked: a rule is never shown as deleted by mistake.
    }
}

void CRuleNames::Known(const tessaron::client::CUserElement& rule) {
    // Overwrites an earlier "does not exist", so the mark goes away at once.
    if (MarkOf(rule) != 0) m_exists[Key(rule)] = true;
}

CString CRuleNames::DisplayName(const tessaron::client::CUserElement& rule) const {
    const CString name = rule.GetDisplayName();
    const auto found = m_exists.find(Key(rule));
    if (MarkOf(rule) == 0 || found == m_exists.end() || found->second) return name;
    return name + u" " + ZintabResources().LoadString(found->first.first);
}

}  // namespace zintab
