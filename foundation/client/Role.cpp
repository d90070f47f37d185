#include "foundation/client/Role.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"

using tessaron::Request;

void CRole::Insert(const CBPConnection& connection, const CUsers& users, int option) {
  CPackage reply = Request(0x100401).Params({option}).Item(*this).Items(users).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100401);
}

void CRole::Update(const CBPConnection& connection, const CUsers& users) {
  CPackage reply = Request(0x100402).Item(*this).Items(users).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100402);
}

void CRole::Delete(const CBPConnection& connection) { Request(0x100403).Item(*this).Exchange(connection); }

void CRole::Rename(const CBPConnection& connection, const CString& newName, int option) {
  CPackage reply = Request(0x100404).Params({newName, option}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100404);
}

void CRole::GetUsers(const CBPConnection& connection, CUsers& users) const {
  CPackage reply = Request(0x100405).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(users, reply);
}

void CRoles::Open(const CBPConnection& connection, int selection) {
  CPackage reply = Request(0x100301).Params({selection}).Exchange(connection);
  tessaron::ReplaceFromReply(*this, reply);
}

void CRoles::Delete(const CBPConnection& connection) {
  Request(0x100302).Items(*this).Exchange(connection);
  RemoveAll();
}
