/*
 * Turns a server name and a group name into the bytes of a one-piece package and reads them back.
 * The reader first checks the header fields against the bytes it was given, then lets CPackage
 * take the blocks apart, and fills the result only after the last check. A refusal at any of these
 * steps therefore leaves the result empty.
 */
#include "ocx/organization/core/GroupPackage.h"

#include <cstring>

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"

namespace organization {

namespace {

// Copies the four bytes instead of casting the pointer, because the header offsets need not be
// aligned for a LONG. The value is taken in the machine's own byte order.
LONG ReadLong(const BYTE* p) {
    std::int32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return static_cast<LONG>(v);
}

}  // namespace

std::vector<BYTE> BuildGroupPackage(const CString& server, const CString& group) {
    CPackage package(0);
    CBlock block(CBlock::kParamType);
    block.m_Fields.Add(CField(server));
    block.m_Fields.Add(CField(group));
    package.m_Blocks.Add(block);
    return package.AllocGlobal();
}

BOOL ReadGroupPackage(const BYTE* bytes, std::size_t size, CGroupDragData* data) {
    *data = CGroupDragData();
    // The null and size tests stand first, so the bytes are looked at only when there are enough
    // of them for a header.
    if (bytes == nullptr || size < static_cast<std::size_t>(CPackage::kHeaderSize) ||
        !CPackage::IsBPSPackage(bytes, size))
        return FALSE;
    // One piece, all of it here: the declared length is the size, first set, nothing more.
    if (ReadLong(bytes + 6) != static_cast<LONG>(size) || ReadLong(bytes + 10) != 1 ||
        ReadLong(bytes + 14) != 0)
        return FALSE;
    CPackage package;
    try {
        package.Append(bytes, size);
    } catch (const CBPException&) {
        // Blocks that cannot be read count as no package, so the exception ends here and the
        // caller sees FALSE.
        return FALSE;
    }
    // Both counts are tested before anything is indexed. Further blocks and fields are allowed and
    // stay unread.
    if (package.m_Blocks.GetSize() < 1 || package.m_Blocks[0].m_Fields.GetSize() < 2) return FALSE;
    const CFields& fields = package.m_Blocks[0].m_Fields;
    data->server = fields[0].GetString();
    data->group = fields[1].GetString();
    return TRUE;
}

}  // namespace organization
