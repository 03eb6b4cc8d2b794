// Docstrings that share entries with others: the shared text stands once,
// and each docstring marks where it goes with a placeholder of its own,
// such as "{parameters}".
#pragma once

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavlo::docs {

// `text` with each placeholder replaced by its part.
inline std::string filled(const char* text,
                          std::initializer_list<std::pair<const char*, std::string>> parts) {
    std::string out(text);
    for (const auto& [placeholder, part] : parts) {
        const size_t at = out.find(placeholder);
        if (at == std::string::npos) throw std::logic_error(std::string("no ") + placeholder + " in a docstring");
        out.replace(at, std::strlen(placeholder), part);
    }
    return out;
}

}  // namespace tavlo::docs
