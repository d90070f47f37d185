/*
 * Packs nodes for the clipboard or a drag and unpacks them again. The constructor writes the
 * source twice, with passwords kept and with them blanked, and only the blanked image is set as
 * format data. ReadMimeData picks the image by the object's type.
 */
#include "ocx/designer/FlowMimeData.h"

#include "ocx/designer/Daskin.h"
#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

QString NodeFormat() {
    return QString::fromLatin1(kNodeFormat);
}

CFlowMimeData::CFlowMimeData(const CFlowDataSource& source)
    : m_fullImage(source.WriteNodesImage(AdapterPasswords::kKeep)) {
    const std::vector<BYTE> exported = source.WriteNodesImage(AdapterPasswords::kBlank);
    setData(NodeFormat(), QByteArray(reinterpret_cast<const char*>(exported.data()),
                                     static_cast<qsizetype>(exported.size())));
}

bool HasNodeFormat(const QMimeData* data) {
    return data != nullptr && data->hasFormat(NodeFormat());
}

BOOL ReadMimeData(const QMimeData* data, CFlowDataSource& source, bool* foreignPasswords) {
    if (foreignPasswords != nullptr) *foreignPasswords = false;
    if (!HasNodeFormat(data)) {
        // Emptied so that a caller who ignores FALSE finds no nodes from an earlier read.
        source.Clear();
        return FALSE;
    }
    // The cast succeeds only for an object made in this process. Its passwords are intact, so the
    // flag stays false.
    if (const auto* own = qobject_cast<const CFlowMimeData*>(data)) {
        return source.ReadNodesImage(own->FullImage());
    }
    const QByteArray bytes = data->data(NodeFormat());
    const BOOL read = source.ReadNodesImage(reinterpret_cast<const BYTE*>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size()));
    if (read && foreignPasswords != nullptr) *foreignPasswords = source.HasAdapterConnections();
    return read;
}

void TellPasswordsNotCopied() {
    ShowMessageBox(LoadDesignerString(text::kPasswordsNotCopied), MB_OK | MB_ICONINFORMATION);
}

}  // namespace daskin
