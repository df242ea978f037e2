/*
 * Maps a binary table of log probabilities read-only and answers lookups straight from the mapped
 * bytes. A successful open sets pointers into that mapping, which the lookups read and close
 * releases, so none of them may outlive it. Single-character lookups index a float table, while
 * pair lookups search sorted records and fall back to per-character values; score chains the pair
 * results over a text.
 */
#include "lineprior.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace idcard {

namespace {

constexpr uint32_t kVersion = 1;
constexpr size_t kHeader = 16, kRecord = 8;

// Copies the bytes, so p needs no alignment; the value is taken in the machine's own byte order.
uint32_t u32At(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float f32At(const unsigned char* p)
{
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

LinePrior::~LinePrior()
{
    close();
}

void LinePrior::close()
{
    if (m_base)
        munmap(const_cast<unsigned char*>(m_base), m_size);
    m_base = nullptr;
    m_size = 0;
    m_keyCount = m_pairs = 0;
    m_unigram = m_backoff = m_name = nullptr;
    m_records = nullptr;
    m_keys.clear();
}

bool LinePrior::open(const std::string& path, const std::u32string& keys, std::string* why)
{
    close();
    // Every failure goes through close, so a rejected file is unmapped and ready() is false again.
    auto fail = [&](const std::string& reason) {
        close();
        if (why)
            *why = reason;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("no " + path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < off_t(kHeader)) {
        ::close(fd);
        return fail(path + ": too short");
    }
    // The mapping outlives the descriptor, which can therefore be closed at once.
    void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED)
        return fail(path + ": cannot be mapped");
    m_base = static_cast<const unsigned char*>(m);
    m_size = size_t(st.st_size);
    if (std::memcmp(m_base, "LPRI", 4) != 0 || u32At(m_base + 4) != kVersion)
        return fail(path + ": not a prior of this version");
    m_keyCount = u32At(m_base + 8);
    m_pairs = u32At(m_base + 12);
    // Four tables of four bytes a key: characters, unigram, backoff, name. With 100 keys and 10
    // pairs the file must be exactly 16 + 1600 + 80 = 1696 bytes, which keeps later table reads
    // inside the mapping.
    const size_t tables = size_t(m_keyCount) * 4 * 4;
    if (m_keyCount != keys.size() || m_size != kHeader + tables + size_t(m_pairs) * kRecord)
        return fail(path + ": made for another character list");
    for (uint32_t i = 0; i < m_keyCount; ++i)
        if (u32At(m_base + kHeader + 4 * i) != uint32_t(keys[i]))
            return fail(path + ": made for another character list");
    // The tables follow the header at multiples of four bytes, as mmap's page start is.
    m_unigram = reinterpret_cast<const float*>(m_base + kHeader + 4 * size_t(m_keyCount));
    m_backoff = m_unigram + m_keyCount;
    m_name = m_backoff + m_keyCount;
    m_records = m_base + kHeader + tables;
    m_keys = keys;
    return true;
}

float LinePrior::unigram(int i) const
{
    return ready() && i >= 0 && uint32_t(i) < m_keyCount ? m_unigram[i] : 0.0f;
}

float LinePrior::givenName(int i) const
{
    return ready() && i >= 0 && uint32_t(i) < m_keyCount ? m_name[i] : 0.0f;
}

float LinePrior::bigram(int i, int j) const
{
    if (!ready() || i < 0 || j < 0 || uint32_t(i) >= m_keyCount || uint32_t(j) >= m_keyCount)
        return 0.0f;
    // Pairs are numbered row by row: with 5000 keys, i = 2 and j = 7 give 10007. The search needs
    // the records in ascending order of this number.
    const uint32_t key = uint32_t(i) * m_keyCount + uint32_t(j);
    size_t lo = 0, hi = m_pairs;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const uint32_t k = u32At(m_records + mid * kRecord);
        if (k == key)
            return f32At(m_records + mid * kRecord + 4);
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Never seen after i: its share of what i leaves to the characters at large.
    return m_backoff[i] + m_unigram[j];
}

float LinePrior::association(int i, int j) const
{
    if (!ready() || i < 0 || j < 0 || uint32_t(i) >= m_keyCount || uint32_t(j) >= m_keyCount)
        return 0.0f;
    // For a pair without a record the unigram cancels out, leaving m_backoff[i].
    return bigram(i, j) - m_unigram[j];
}

int LinePrior::indexOf(char32_t c) const
{
    const size_t k = m_keys.find(c);
    return k == std::u32string::npos ? -1 : int(k);
}

double LinePrior::score(const std::u32string& text) const
{
    double s = 0;
    int prev = -1;
    for (char32_t c : text) {
        const int i = indexOf(c);
        if (prev >= 0 && i >= 0)
            s += association(prev, i);
        // An unknown character stores -1 here, so the character after it adds nothing either.
        prev = i;
    }
    return s;
}

} // namespace idcard
