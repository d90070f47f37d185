// The group drag package, registered under the format name kGroupFormat: the one-piece image of
// a CPackage (code 0) with exactly one parameter block (type 0x3F0001) of two positional text
// fields: the server name of the dragging control and the name of the dragged group. Nothing
// else travels (no account, password or port).
//
// A reader takes a package only when it is whole (one piece, its declared length the bytes
// given, its blocks inside them), has a block, and that block holds two text fields at least;
// anything else counts as no package.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace organization {

inline constexpr char kGroupFormat[] = "DragDrop://Tessaron/ZOV/Organization/Group";

struct CGroupDragData {
    CString server;
    CString group;
    bool IsEmpty() const { return server.IsEmpty() || group.IsEmpty(); }
};

std::vector<BYTE> BuildGroupPackage(const CString& server, const CString& group);

// FALSE, and `data` emptied, when the bytes are not such a package.
BOOL ReadGroupPackage(const BYTE* bytes, std::size_t size, CGroupDragData* data);

}  // namespace organization
