// Helpers of the designer core's tests: a reporter that records its boxes and node builders.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ocx/designer/core/FlowDocument.h"

inline void PrintTo(const CPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}
inline void PrintTo(const CRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace daskin::testing {

class RecordingReporter : public CFlowReporter {
public:
    void ShowWarning(const CString& text) override { warnings.push_back(text.ToUtf8()); }
    void ReportError(const CBPException& error) override { errors.push_back(error.GetErrCode()); }
    std::vector<std::string> warnings;
    std::vector<DWORD> errors;
};

// A node of that type and name at that rectangle with plain actions of the given names.
inline CFlowNode MakeNode(LONG type, const char16_t* name, const CRect& rect,
                          std::initializer_list<const char16_t*> actions = {}) {
    CFlowNode node(type, name, rect);
    for (const char16_t* action : actions) node.m_node.m_Actions.Add(CAction(action, 0, 0, 0));
    return node;
}

// The same as a shape of the class of its type.
inline std::unique_ptr<CFlowNode> MakeShape(LONG type, const char16_t* name, const CRect& rect,
                                            std::initializer_list<const char16_t*> actions = {}) {
    return MakeNodeOfType(MakeNode(type, name, rect, actions));
}

// Appends a node to the document and returns it.
inline CFlowNode* AddNode(CFlowDocument& doc, LONG type, const char16_t* name, const CRect& rect,
                          std::initializer_list<const char16_t*> actions = {u"Go"}) {
    return doc.m_nodes.GetAt(doc.m_nodes.Add(MakeNode(type, name, rect, actions)));
}

inline CFlowLink* AddLink(CFlowDocument& doc, CFlowNode* source, int port, CFlowNode* target) {
    return doc.m_links.GetAt(doc.m_links.Add(CFlowLink(source, port, target)));
}

inline std::vector<CPoint> Points(const CDWordArray& path) {
    std::vector<CPoint> points;
    for (DWORD word : path) points.push_back(UnpackPoint(word));
    return points;
}

inline CDWordArray Path(std::initializer_list<CPoint> points) {
    CDWordArray path;
    for (const CPoint& p : points) path.Add(PackPoint(p));
    return path;
}

}  // namespace daskin::testing
