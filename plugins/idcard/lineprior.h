#pragma once
// What written Chinese says of a line recogniser's characters, apart from the print: how common
// each is, how much likelier one is right after another inside words, and how common each is in
// given names. Made at set-up time from a word list with frequencies (scripts/lineprior.py) and
// mapped from its file, which is only read where a lookup lands.
#include <cstddef>
#include <cstdint>
#include <string>

namespace idcard {

class LinePrior {
public:
    LinePrior() = default;
    ~LinePrior();
    LinePrior(const LinePrior&) = delete;
    LinePrior& operator=(const LinePrior&) = delete;

    /// Maps the file; keys are the recogniser's characters, which the file must list in the
    /// same order. False with a reason when the file is missing or made for other keys.
    bool open(const std::string& path, const std::u32string& keys, std::string* why = nullptr);
    void close();
    bool ready() const { return m_base != nullptr; }

    /// Log probabilities; i and j are indices into the keys.
    float unigram(int i) const;
    /// How common the character is in given names.
    float givenName(int i) const;
    /// log P(j | i): of j right after i.
    float bigram(int i, int j) const;
    /// How much likelier j is after i than anywhere: log P(j | i) - log P(j). Zero when not ready
    /// or out of range.
    float association(int i, int j) const;
    /// The associations of each character with the one before, summed over a text (characters
    /// the keys lack break the chain).
    double score(const std::u32string& text) const;

private:
    int indexOf(char32_t c) const;

    const unsigned char* m_base = nullptr;
    size_t m_size = 0;
    uint32_t m_keyCount = 0, m_pairs = 0;
    const float* m_unigram = nullptr;
    const float* m_backoff = nullptr;
    const float* m_name = nullptr;
    const unsigned char* m_records = nullptr;
    std::u32string m_keys;
};

} // namespace idcard
