/*
 * Joins prefix, path and query unescaped; an empty query adds no question mark.
 */
#include "web/server/PageContext.h"

namespace tessaron::web {

CString Link(const PageContext& context, const CString& path, const CString& query) {
    CString link = context.prefix + path;
    if (!query.IsEmpty()) link += u"?" + query;
    return link;
}

}  // namespace tessaron::web
