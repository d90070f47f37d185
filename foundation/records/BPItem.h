// CBPItem, the base of every record, and the machinery that gives each record its members,
// defaults, writer and reader from one field table.
//
// A record's table is an X-macro listing its fields in wire order:
//     #define TESSARON_CBGROUP_FIELDS(X) X(CString, GROUP_Name, CString()) X(...) ...
// and TESSARON_RECORD(CBGroup, 0x300200, TESSARON_CBGROUP_FIELDS, virtual, protected) expands to
// the members,
// the default constructor (defaults of the table), value copy, LoadFromBlock/GetBlock,
// LoadFromFields/GetFields (positional: field i to member i, a missing field reads as the zero
// value of its kind, extra fields are ignored), Visit (each member with its name), kFieldNames
// (the names in wire order) and the protected Reset. A default of tessaron::record::kKeep leaves
// the member alone in Reset. The last argument is `virtual` for records whose
// LoadFromFields/GetFields are virtual, empty for those where they are plain members; the fifth is
// the access of Reset.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "foundation/records/Block.h"
#include "foundation/records/Field.h"
#include "platform/containers/Arrays.h"
#include "platform/containers/Geometry.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/OleDateTime.h"
#include "platform/variant/ComVariant.h"

class CBPItem {
public:
    CBPItem() = default;
    CBPItem(const CBPItem&) = default;
    CBPItem& operator=(const CBPItem&) = default;
    virtual ~CBPItem() = default;

    virtual void LoadFromBlock(const CBlock& /*block*/) {}
    virtual void GetBlock(CBlock* /*block*/) const {}
};

namespace tessaron::record {

// Writing one member as a positional field.
inline void Put(CFields& f, const CString& v) {
    f.Add(CField(v));
}
inline void Put(CFields& f, LONG v) {
    f.Add(CField(v));
}
inline void Put(CFields& f, double v) {
    f.Add(CField(v));
}
inline void Put(CFields& f, const COleDateTime& v) {
    f.Add(CField(v));
}
inline void Put(CFields& f, const CRect& v) {
    f.Add(CField(v));
}
inline void Put(CFields& f, const CComVariant& v) {
    f.Add(CField(v));
}
inline void Put(CFields& f, const CDWordArray& v) {
    f.Add(CField(v));
}

// Reading field i into one member; outside the list the field is empty and reads as zero.
inline void Get(const CFields& f, int i, CString& v) {
    v = f.GetAt(i).GetString();
}
inline void Get(const CFields& f, int i, LONG& v) {
    v = f.GetAt(i).GetInt();
}
inline void Get(const CFields& f, int i, double& v) {
    v = f.GetAt(i).GetDouble();
}
inline void Get(const CFields& f, int i, COleDateTime& v) {
    v = f.GetAt(i).GetDate();
}
inline void Get(const CFields& f, int i, CRect& v) {
    v = f.GetAt(i).GetRect();
}
inline void Get(const CFields& f, int i, CComVariant& v) {
    v = f.GetAt(i).GetVariant();
}
inline void Get(const CFields& f, int i, CDWordArray& v) {
    v.RemoveAll();
    f.GetAt(i).GetValue(v);
}

// The kinds whose fields a record writes into one allocation (Field.h); a variant's stream is
// built to measure it, so it keeps a buffer of its own.
template <class T>
inline constexpr bool kPackedTogether =
    std::is_same_v<T, CString> || std::is_same_v<T, LONG> || std::is_same_v<T, double> ||
    std::is_same_v<T, COleDateTime> || std::is_same_v<T, CRect> || std::is_same_v<T, CDWordArray>;

// Appends positional fields of the values `each` gives: each(put) calls put(value) for every
// value, in order, and is called twice (to measure, then to write). The fields' data share one
// allocation and the list grows once: a reply of many records cost one allocation per field
// before, and in the large heap of a server holding many rows the allocator's time grew with it.
template <class Each>
void PutPacked(CFields& fields, Each&& each) {
    std::size_t bytes = 0, packed = 0, values = 0;
    each([&](const auto& value) {
        ++values;
        if constexpr (kPackedTogether<std::remove_cvref_t<decltype(value)>>) {
            bytes += ::tessaron::detail::kPackedHeaderSize + ::tessaron::detail::DataLength(value);
            ++packed;
        }
    });
    std::vector<CField>& list = fields.Vector();
    list.reserve(list.size() + values);
    if (packed == 0) {
        each([&](const auto& value) { Put(fields, value); });
        return;
    }
    ::tessaron::detail::FieldSlab slab(bytes, packed);
    each([&](const auto& value) {
        if constexpr (kPackedTogether<std::remove_cvref_t<decltype(value)>>) {
            BYTE* data = nullptr;
            list.push_back(slab.AddPositional(::tessaron::detail::DataLength(value), &data));
            ::tessaron::detail::WriteData(data, value);
        } else {
            Put(fields, value);
        }
    });
}

// A record's members (Record::Visit, in wire order), as GetFields writes them.
template <class Record>
void PutMembers(CFields& fields, const Record& record) {
    PutPacked(fields, [&](auto&& put) {
        Record::Visit(record, [&](const char*, const auto& member) { put(member); });
    });
}

// Integers, as a parameter block holds them.
inline void PutValues(CFields& fields, std::initializer_list<LONG> values) {
    PutPacked(fields, [&](auto&& put) {
        for (LONG v : values) put(v);
    });
}

struct Keep {};
inline constexpr Keep kKeep{};
template <class T, class V>
void ResetTo(T& member, const V& value) {
    member = value;
}
template <class T>
void ResetTo(T& /*member*/, Keep) {}

}  // namespace tessaron::record

#define TESSARON_RECORD_MEMBER_(type, name, init) type name{};
#define TESSARON_RECORD_RESET_(type, name, init) ::tessaron::record::ResetTo(name, init);
#define TESSARON_RECORD_VISIT_(type, name, init) visit(#name, self.name);
#define TESSARON_RECORD_NAME_(type, name, init) #name,

#define TESSARON_RECORD(Class, blockType, FIELDS, VIRTUAL, RESET)                  \
public:                                                                            \
    static constexpr LONG kBlockType = blockType;                                  \
    static constexpr const char* kFieldNames[] = {FIELDS(TESSARON_RECORD_NAME_)};  \
    FIELDS(TESSARON_RECORD_MEMBER_)                                                \
    Class() {                                                                      \
        Reset();                                                                   \
    }                                                                              \
    Class(const Class&) = default;                                                 \
    Class& operator=(const Class&) = default;                                      \
    ~Class() override = default;                                                   \
    void LoadFromBlock(const CBlock& block) override {                             \
        LoadFromFields(block.m_Fields);                                            \
    }                                                                              \
    void GetBlock(CBlock* block) const override {                                  \
        block->m_nType = kBlockType;                                               \
        GetFields(&block->m_Fields);                                               \
    }                                                                              \
    VIRTUAL void LoadFromFields(const CFields& fields) {                           \
        int index = 0;                                                             \
        Visit(*this, [&](const char*, auto& member) {                              \
            ::tessaron::record::Get(fields, index++, member);                      \
        });                                                                        \
    }                                                                              \
    VIRTUAL void GetFields(CFields* fields) const {                                \
        ::tessaron::record::PutMembers(*fields, *this);                            \
    }                                                                              \
    /* Calls visit(name, member) for every member in wire order. */                \
    template <class Self, class Visitor>                                           \
    static void Visit(Self& self, Visitor&& visit){FIELDS(TESSARON_RECORD_VISIT_)} \
                                                                                   \
    RESET : void                                                                   \
            Reset() {                                                              \
        FIELDS(TESSARON_RECORD_RESET_)                                             \
    }                                                                              \
                                                                                   \
public:
