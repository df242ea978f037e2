#pragma once
// The generator's random numbers: the same cards for a seed with any standard library.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct Range {
    double lo = 0, hi = 0;
    bool set() const { return hi > 0 || lo != 0; }
};

class Rng {
public:
    explicit Rng(uint64_t seed) : m_gen(seed) {}
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    double uniform(const Range& r) { return uniform(r.lo, r.hi); }
    int below(int n) { return static_cast<int>(unit() * n) % n; }
    bool chance(double p) { return unit() < p; }
    double gauss()
    {
        double a = std::max(unit(), 1e-12), b = unit();
        return std::sqrt(-2 * std::log(a)) * std::cos(6.283185307 * b);
    }
    uint64_t next() { return m_gen(); }
    template <typename T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

private:
    // Our own mapping to [0,1) rather than the library's distributions.
    double unit() { return (m_gen() >> 11) * (1.0 / 9007199254740992.0); }
    std::mt19937_64 m_gen;
};
