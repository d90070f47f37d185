/*
 * Asks the server what still refers to a group, account, role, form category or workflow. Each
 * public function only picks the request code and the names that identify the object. The shared
 * helper then does the exchange and turns each reply block into one row, in reply order.
 */
#include "foundation/client/ObjectUses.h"

#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

namespace {
// Sends the uses request `code` for the object that `names` name and reads its reply's rows.
CObjectUses Uses(const CBPConnection& connection, LONG code, std::initializer_list<Param> names) {
    Request request(code);
    request.Params(names);
    const CPackage reply = request.Exchange(connection);
    CObjectUses uses;
    // Fields are read by position (kind, where, what, count, names), so this order must match the
    // server's. The cast does not check the kind: a number that UseKind does not list is kept as
    // it came.
    for (int i = 0; i < ReplyBlockCount(reply); ++i) {
        const CBlock block = ReplyBlock(reply, i, request.Code());
        CObjectUse use;
        use.Kind = static_cast<UseKind>(FieldLong(block, 0));
        use.Where = FieldText(block, 1);
        use.What = FieldText(block, 2);
        use.Count = FieldLong(block, 3);
        use.Names = FieldText(block, 4);
        uses.push_back(use);
    }
    return uses;
}
}  // namespace

CObjectUses GetGroupUses(const CBPConnection& connection, const CString& group) {
    return Uses(connection, request::kGroupGetUses, {group});
}

CObjectUses GetUserUses(const CBPConnection& connection, const CString& account) {
    return Uses(connection, request::kUserGetUses, {account});
}

CObjectUses GetRoleUses(const CBPConnection& connection, const CString& role) {
    return Uses(connection, request::kRoleGetUses, {role});
}

CObjectUses GetFormCatUses(const CBPConnection& connection, const CString& category) {
    return Uses(connection, request::kFormCatGetUses, {category});
}

// The category goes out before the name, as two separate parameters.
CObjectUses GetWorkflowUses(const CBPConnection& connection, const CString& category,
                            const CString& name) {
    return Uses(connection, request::kWorkflowGetUses, {category, name});
}

}  // namespace tessaron::client
