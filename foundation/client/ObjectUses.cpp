#include "foundation/client/ObjectUses.h"

#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

namespace {
CObjectUses Uses(Request& request, const CBPConnection& connection) {
    const CPackage reply = request.Exchange(connection);
    CObjectUses uses;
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
    Request request(request::kGroupGetUses);
    request.Params({group});
    return Uses(request, connection);
}

CObjectUses GetUserUses(const CBPConnection& connection, const CString& account) {
    Request request(request::kUserGetUses);
    request.Params({account});
    return Uses(request, connection);
}

CObjectUses GetRoleUses(const CBPConnection& connection, const CString& role) {
    Request request(request::kRoleGetUses);
    request.Params({role});
    return Uses(request, connection);
}

CObjectUses GetFormCatUses(const CBPConnection& connection, const CString& category) {
    Request request(request::kFormCatGetUses);
    request.Params({category});
    return Uses(request, connection);
}

CObjectUses GetWorkflowUses(const CBPConnection& connection, const CString& category,
                            const CString& name) {
    Request request(request::kWorkflowGetUses);
    request.Params({category, name});
    return Uses(request, connection);
}

}  // namespace tessaron::client
