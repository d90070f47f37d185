// The figures the benchmarks give over their rounds: the least and the median of a list. Header
// only, so every area's driver can use it whatever it links.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tessaron::bench {

// The least of the figures; 0 when there are none.
inline double Min(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The median of the figures (of an even count: the mean of the middle two); 0 when there are
// none.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tessaron::bench
