// CArray and the typed arrays: value-semantic sequences over std::vector. An index outside the
// array throws std::out_of_range instead of touching memory it does not own.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"

// Wraps a std::vector in an int-indexed interface. Reads and writes by index go through Index()
// and at(), so one check covers them, while the calls that insert, remove or resize test their
// arguments first because they work with iterators or sizes. Those tests come before any change,
// so a rejected argument leaves the array as it was. Iterators, GetData() and Vector() hand out
// the vector's own storage without index checks.
template <class T>
class CArray {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    CArray() = default;
    CArray(std::initializer_list<T> items) : m_data(items) {}

    int GetSize() const { return static_cast<int>(m_data.size()); }
    int GetCount() const { return GetSize(); }
    // An empty array gives -1, so a loop running up to this bound does not start.
    int GetUpperBound() const { return GetSize() - 1; }
    BOOL IsEmpty() const { return m_data.empty() ? TRUE : FALSE; }
    // Growing adds value-initialised elements (0 for numbers) and shrinking destroys the tail. The
    // second argument is ignored; the vector decides its own capacity.
    void SetSize(int nNewSize, int /*nGrowBy*/ = -1) {
        if (nNewSize < 0) throw std::out_of_range("CArray::SetSize");
        m_data.resize(static_cast<std::size_t>(nNewSize));
    }
    void FreeExtra() { m_data.shrink_to_fit(); }

    const T& GetAt(int i) const { return m_data.at(Index(i)); }
    void SetAt(int i, const T& v) { m_data.at(Index(i)) = v; }
    T& ElementAt(int i) { return m_data.at(Index(i)); }
    const T& ElementAt(int i) const { return m_data.at(Index(i)); }
    T& operator[](int i) { return m_data.at(Index(i)); }
    const T& operator[](int i) const { return m_data.at(Index(i)); }
    // Grows the array as needed, filling the gap with default values.
    void SetAtGrow(int i, const T& v) {
        if (i < 0) throw std::out_of_range("CArray::SetAtGrow");
        if (static_cast<std::size_t>(i) >= m_data.size())
            m_data.resize(static_cast<std::size_t>(i) + 1);
        // Unchecked access is enough here, since the resize above made i a valid index.
        m_data[static_cast<std::size_t>(i)] = v;
    }

    int Add(const T& v) {
        m_data.push_back(v);
        return GetUpperBound();
    }
    int Add(T&& v) {
        m_data.push_back(std::move(v));
        return GetUpperBound();
    }
    int Append(const CArray& other) {
        // Taken before the insert, because the old size is the index of the first appended
        // element.
        int first = GetSize();
        m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
        return first;
    }
    void Copy(const CArray& other) {
        if (this != &other) m_data = other.m_data;
    }
    // Inserting at or past the end grows the array, as the platform's arrays do.
    void InsertAt(int i, const T& v, int nCount = 1) {
        if (i < 0 || nCount < 0) throw std::out_of_range("CArray::InsertAt");
        // With 3 elements and i = 5, slots 3 and 4 get default values and v lands at 5. When i
        // equals the size no filling is needed, as begin() + i is then end().
        if (static_cast<std::size_t>(i) > m_data.size()) m_data.resize(static_cast<std::size_t>(i));
        m_data.insert(m_data.begin() + i, static_cast<std::size_t>(nCount), v);
    }
    void InsertAt(int i, const CArray& other) {
        if (i < 0) throw std::out_of_range("CArray::InsertAt");
        if (static_cast<std::size_t>(i) > m_data.size()) m_data.resize(static_cast<std::size_t>(i));
        m_data.insert(m_data.begin() + i, other.m_data.begin(), other.m_data.end());
    }
    void RemoveAt(int i, int nCount = 1) {
        // The sum is formed in size_t, since two large ints could overflow int. Removing 0
        // elements at i == size passes and does nothing.
        if (i < 0 || nCount < 0 ||
            static_cast<std::size_t>(i) + static_cast<std::size_t>(nCount) > m_data.size())
            throw std::out_of_range("CArray::RemoveAt");
        m_data.erase(m_data.begin() + i, m_data.begin() + i + nCount);
    }
    // The capacity stays allocated; FreeExtra() asks to give it back.
    void RemoveAll() { m_data.clear(); }

    // The pointer holds only until the vector reallocates, so fetch it again after a call that
    // adds elements.
    T* GetData() { return m_data.data(); }
    const T* GetData() const { return m_data.data(); }
    iterator begin() { return m_data.begin(); }
    iterator end() { return m_data.end(); }
    const_iterator begin() const { return m_data.begin(); }
    const_iterator end() const { return m_data.end(); }
    const std::vector<T>& Vector() const { return m_data; }
    std::vector<T>& Vector() { return m_data; }

    friend bool operator==(const CArray& a, const CArray& b) { return a.m_data == b.m_data; }

private:
    static std::size_t Index(int i) {
        // A negative index becomes a huge size_t, which at() rejects.
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i));
    }
    std::vector<T> m_data;
};

using CStringArray = CArray<CString>;
using CDWordArray = CArray<DWORD>;
using CWordArray = CArray<WORD>;
using CByteArray = CArray<BYTE>;
using CUIntArray = CArray<UINT>;
