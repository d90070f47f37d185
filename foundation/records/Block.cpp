#include "foundation/records/Block.h"

#include <utility>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/BPItem.h"
#include "foundation/records/Wire.h"

using namespace tessaron::wire;

std::size_t CBlock::Init(const BYTE* p, std::size_t available) {
  if (available < static_cast<std::size_t>(kHeaderSize)) tessaron::ThrowMalformed(p, available);
  const LONG type = GetI32(p + 4);
  const std::int32_t count = GetI32(p + 8);
  CFields fields;
  const std::size_t used = fields.Init(p + kHeaderSize, count, available - kHeaderSize);
  m_nType = type;
  m_Fields = std::move(fields);
  return kHeaderSize + used;
}

int CBlock::WriteToBuffer(BYTE* out) const {
  PutI32(out, GetBytesPack());
  PutI32(out + 4, m_nType);
  PutI32(out + 8, m_Fields.GetSize());
  return kHeaderSize + m_Fields.WriteToBuffer(out + kHeaderSize);
}

std::size_t CBlocks::Append(const BYTE* p, int count, std::size_t available) {
  if (count < 0 || static_cast<std::size_t>(count) > available / CBlock::kHeaderSize) {
    tessaron::ThrowMalformed(p, available);
  }
  std::vector<CBlock> read;
  read.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    CBlock block;
    pos += block.Init(p + pos, available - pos);
    read.push_back(std::move(block));
  }
  std::vector<CBlock>& list = Vector();
  list.reserve(list.size() + read.size());
  for (CBlock& b : read) list.push_back(std::move(b));
  return pos;
}

int CBlocks::WriteToBuffer(BYTE* out, int start, int count) const {
  int pos = 0;
  for (int i = start; i < start + count; ++i) pos += GetAt(i).WriteToBuffer(out + pos);
  return count;
}

int CBlocks::GetBytesPack(int start, int count) const {
  int total = 0;
  for (int i = start; i < start + count; ++i) total += GetAt(i).GetBytesPack();
  return total;
}

int CBlocks::GetBlocksOfPiece(int room, int start) const {
  if (start < 0) return 0;
  int total = 0;
  int n = 0;
  for (int i = start; i < GetSize(); ++i) {
    total += GetAt(i).GetBytesPack();
    if (total > room) break;
    ++n;
  }
  return n;
}

int CBlocks::GetBlockCount(int type) const {
  int n = 0;
  for (const CBlock& b : *this) n += b.m_nType == type ? 1 : 0;
  return n;
}

int CBlocks::AddBPItem(const CBPItem& item) {
  const int index = Add(CBlock());
  item.GetBlock(&ElementAt(index));
  return index;
}

void CBlocks::FillBlock(const CBPItem& item, CBlock* block) { item.GetBlock(block); }
