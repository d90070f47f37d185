// Readers of the replies to the running-work requests. Every block an operation loads must have
// arrived and carry the record's own block type; a reply that falls short or holds another block
// throws (kErrShortReply, kErrReplyBlockType) before the caller's objects are touched, so an
// operation either takes the whole reply or changes nothing.
#pragma once

#include "foundation/client/Exchange.h"
#include "foundation/client/RuntimeCodes.h"
#include "foundation/records/Package.h"

namespace tessaron::client {

// The reply's block at the index, which must carry the block type.
CBlock RecordBlock(const CPackage& reply, int index, LONG requestCode, LONG blockType);

// Checks that the blocks from `first` on all carry the block type.
void CheckRecordBlocks(const CPackage& reply, int first, LONG requestCode, LONG blockType);

// Loads the record from the reply's block at the index.
template <class Record>
void LoadRecordAt(Record& record, const CPackage& reply, int index, LONG requestCode) {
    record.LoadFromBlock(RecordBlock(reply, index, requestCode, Record::kBlockType));
}

// A copy of the record at the index.
template <class Record>
Record RecordAt(const CPackage& reply, int index, LONG requestCode) {
    Record record;
    LoadRecordAt(record, reply, index, requestCode);
    return record;
}

// The elements of the blocks from `first` on, each loaded from its block.
template <class List>
List ElementsFrom(const CPackage& reply, int first, LONG requestCode) {
    using Element = typename List::value_type;
    CheckRecordBlocks(reply, first, requestCode, Element::kBlockType);
    List loaded;
    for (int k = first; k < ReplyBlockCount(reply); ++k) {
        Element element;
        element.LoadFromBlock(reply.m_Blocks.GetAt(k));
        loaded.Add(std::move(element));
    }
    return loaded;
}

// Replaces the list with the elements of the blocks from `first` on.
template <class List>
void ReplaceElements(List& list, const CPackage& reply, int first, LONG requestCode) {
    List loaded = ElementsFrom<List>(reply, first, requestCode);
    list.RemoveAll();
    list.Append(loaded);
}

// The first block of a paged reply: the page the server delivered and the total count.
struct ReplyPage {
    LONG page = 0;
    LONG total = 0;
};
ReplyPage PageOf(const CPackage& reply, LONG requestCode);

// The text of the first field of the first block, which must hold at least one field.
CString FirstText(const CPackage& reply, LONG requestCode);

}  // namespace tessaron::client
