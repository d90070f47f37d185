// The node package as Qt's clipboard and drag data, under the format
// "DragDrop://Tessaron/ZOV/Daskin/Node". The bytes that leave the program carry the adapters'
// connection strings with the password emptied; the object itself keeps the full package, so a
// paste or drop inside this program (where Qt hands back the same object) keeps the passwords.
#pragma once

#include <QMimeData>
#include <vector>

#include "ocx/designer/core/FlowDataSource.h"

namespace daskin {

QString NodeFormat();

class CFlowMimeData : public QMimeData {
    Q_OBJECT
public:
    // Writes the source's package: the blanked bytes under the format, the full image kept.
    explicit CFlowMimeData(const CFlowDataSource& source);
    const std::vector<BYTE>& FullImage() const { return m_fullImage; }

private:
    std::vector<BYTE> m_fullImage;
};

// Whether data offers the node format.
bool HasNodeFormat(const QMimeData* data);

// Reads the package of `data` into `source`: the full image when the data was made in this
// program, else the bytes of the format. A package from another program that holds adapter
// connections arrived without their passwords: `foreignPasswords` says so. FALSE when the data
// has no package or the package does not hold what it says.
BOOL ReadMimeData(const QMimeData* data, CFlowDataSource& source, bool* foreignPasswords);

// After a paste or drop of a foreign package with adapter connections: tells the user once that
// the passwords must be entered again.
void TellPasswordsNotCopied();

}  // namespace daskin
