// The names of siblings, for the file layer's own use on every platform: "<name>.rollbook-new."
// and six random letters or digits, a name that only this program makes, so that a sibling left
// by a killed process is known for what it is and removed by the next change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::sibling {

inline constexpr std::string_view kMark = ".rollbook-new.";
inline constexpr std::size_t kRandom = 6;
inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whether name is one that a sibling of the file `of` gets.
inline bool isSiblingOf(std::string_view name, std::string_view of) {
    if (name.size() != of.size() + kMark.size() + kRandom) return false;
    if (name.substr(0, of.size()) != of || name.substr(of.size(), kMark.size()) != kMark)
        return false;
    return name.substr(of.size() + kMark.size()).find_first_not_of(kAlphabet) ==
           std::string_view::npos;
}

// A fresh sibling name for the file `of`, drawn from `state`, which it moves on.
inline std::string nameFor(std::string_view of, unsigned long long& state) {
    std::string name;
    name.reserve(of.size() + kMark.size() + kRandom);
    name.append(of).append(kMark);
    for (std::size_t i = 0; i < kRandom; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        name += kAlphabet[(state >> 33) % kAlphabet.size()];
    }
    return name;
}

} // namespace platform::sibling
