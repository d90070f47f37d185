// The shape shared by the client's lists of business objects: an array of elements by value, in
// order, whose copies are deep (each element is copied).
#pragma once

#include "platform/containers/Arrays.h"

namespace tessaron::client {

template <class T>
class Collection : public CArray<T> {
public:
    using value_type = T;
    virtual ~Collection() = default;
};

}  // namespace tessaron::client
